# shellcheck shell=bash disable=SC2154  # src, tmp, ... come from the caller
# Fleets of throwaway test hosts that Ansible reaches over SSH (sourced by fleet-test.sh).
#
# The caller sets: src (source folder), tmp (its temporary folder), network (a network name of its
# own), run_id (a prefix for the hosts' names), sshd_layer (make-sshd-layer.sh's folder) and
# ssh_key (a private key whose .pub root accepts on every host), and a function phase WHAT that
# notes the time a step took.
#
#   fleet_start FLEET COUNT   COUNT hosts h01, h02, ..., started in parallel, each with sshd answering;
#                             listed in $tmp/FLEET.hosts as "INVENTORY_NAME TEST_HOST_NAME ADDRESS"
#   fleet_stop FLEET          ends them
test_host="$src/tools/testHost/vexa-test-host"
ssh_options=(-i "$ssh_key" -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
    -o GlobalKnownHostsFile=/dev/null -o LogLevel=ERROR -o ConnectTimeout=2)

# Runs COMMAND... NAME TEST_HOST_NAME ADDRESS once per host of FLEET, in parallel; fails when one of
# them failed (each one's output is in $tmp/FLEET/NAME.STEP).
fleet_each() {  # FLEET STEP COMMAND...
    local fleet=$1 step=$2 pids=() failed=() i=0 name test_name address
    shift 2
    local names=()
    while read -r name test_name address; do
        names+=("$name")
        "$@" "$name" "$test_name" "$address" >"$tmp/$fleet/$name.$step" 2>&1 &
        pids+=($!)
    done <"$tmp/$fleet.hosts"
    for pid in "${pids[@]}"; do
        wait "$pid" || failed+=("${names[$i]}")
        i=$((i + 1))
    done
    [ ${#failed[@]} -eq 0 ] && return 0
    for name in "${failed[@]}"; do echo "--- $name: $step" >&2; cat "$tmp/$fleet/$name.$step" >&2; done
    return 1
}

start_sshd() {  # NAME TEST_HOST_NAME ADDRESS
    "$test_host" exec "$2" -- /bin/sh "$src/tools/testHost/start-sshd.sh" "$3" "$ssh_key.pub"
}

wait_for_sshd() {  # NAME TEST_HOST_NAME ADDRESS
    local _
    for _ in $(seq 100); do
        ssh "${ssh_options[@]}" "root@$3" true && return 0
        sleep 0.1
    done
    echo "sshd on $1 ($3) does not answer:"
    "$test_host" exec "$2" -- cat /var/log/sshd.log
    return 1
}

fleet_start() {  # FLEET COUNT
    local fleet=$1 count=$2 i name pids=() status=0
    mkdir -p "$tmp/$fleet"
    for i in $(seq "$count"); do
        name=$(printf 'h%02d' "$i")
        # A host starts as a copy of this machine: fresh-machine.sh takes away the sample farm it may hold.
        "$test_host" start --network "$network" --owner "$$" --hostname "$name" --layer "$sshd_layer" \
            --setup "$src/tools/testHost/fresh-machine.sh" \
            "$run_id-$fleet-$name" >"$tmp/$fleet/$name.address" 2>&1 &
        pids+=($!)
    done
    for i in "${!pids[@]}"; do wait "${pids[$i]}" || status=1; done
    : >"$tmp/$fleet.hosts"
    for i in $(seq "$count"); do
        name=$(printf 'h%02d' "$i")
        [ "$status" -eq 0 ] || { echo "--- $name:" >&2; cat "$tmp/$fleet/$name.address" >&2; }
        echo "$name $run_id-$fleet-$name $(cat "$tmp/$fleet/$name.address")" >>"$tmp/$fleet.hosts"
    done
    [ "$status" -eq 0 ] || return 1
    phase "$count hosts started"
    fleet_each "$fleet" sshd start_sshd
    fleet_each "$fleet" ssh wait_for_sshd
    phase "sshd up"
}

fleet_stop() {  # FLEET
    [ -e "$tmp/$1.hosts" ] || return 0
    # shellcheck disable=SC2046
    "$test_host" stop $(cut -d' ' -f2 "$tmp/$1.hosts")
    rm -f "$tmp/$1.hosts"
}
