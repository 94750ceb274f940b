#!/usr/bin/env bash
# One round of the kill campaign (bench/kill_campaign.sh), run inside a fresh throwaway test host:
# serves the campaign's packages on the host's own loopback, sets the scenario up, starts its
# command, SIGKILLs it KILL_AT seconds in, re-runs the same command to its end and checks the farm.
#
#   kill_campaign_round.sh WORK INSTALLER SCENARIO KIND KILL_AT LOG_DIR
#
# SCENARIO  install: a fresh machine, the headless install of the farm kickstart (version B);
#           upgrade: the farm at version A installed by the installer, then --upgrade to version B.
# KIND      group: SIGKILL the installer's process group (the installer, dpkg and the maintainer
#           scripts it runs: a power cut for the run; the daemons started by then keep running, as
#           a rebooted machine's init would start them again);
#           installer: SIGKILL the installer alone; the package tool it started runs on without it
#           (until it writes to the dead installer's pipes: dpkg then dies of SIGPIPE);
#           none: no kill and no re-run (the unkilled run the kill moments are drawn from).
# Prints one tab-separated line: seconds the command ran, whether the kill hit it, what the kill
# left (package states, what dpkg --audit names), the re-run's status, sound|unsound, and the
# reasons of an unsound one.
set -uo pipefail

work=${1:?work folder} installer=${2:?installer} scenario=${3:?scenario} kind=${4:?kill kind}
kill_at=${5:?kill moment} log=${6:?log folder}
version_a=$(cat "$work/version-a") version_b=$(cat "$work/version-b") port=$(cat "$work/port")
packages=(vexa-core vexa-supervisor vexa-worker)
mkdir -p "$log"

# The packages' URLs name 127.0.0.1:PORT; every host has a loopback of its own, so all rounds use
# the same port at once. The host ends with this script, and the server with it.
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port/$version_b/sample.vmf" && break; sleep 0.05; done

# Each version's manifest and kickstart in a folder of the host's own: its storage directory.
farm_dir() {  # version
    local dir=/var/tmp/vexa-campaign/$1
    if [ ! -d "$dir" ]; then
        mkdir -p "$dir"
        cp "$work/www/$1/sample.vmf" "$work/kickstarts/vexa-sample-install.vks" "$dir/"
    fi
    echo "$dir"
}

case $scenario in
    install) command=("$installer" "$(farm_dir "$version_b")/vexa-sample-install.vks") ;;
    upgrade)
        "$installer" "$(farm_dir "$version_a")/vexa-sample-install.vks" >"$log/setup.out" 2>"$log/setup.err" || {
            printf '0\tnone\tsetup failed\t-\tunsound\tthe install of %s ended with %d\n' "$version_a" "$?"
            exit 0
        }
        command=("$installer" --upgrade "$(farm_dir "$version_b")/sample.vmf") ;;
    *) echo "unknown scenario $scenario" >&2; exit 2 ;;
esac

now() { date +%s.%N; }

# A package's dpkg state: its status letters and version ("ii 7.5-1", "iHR 7.5-1"), or "absent".
package_state() {  # package
    dpkg-query -W -f='${db:Status-Abbrev}|${Version}' "$1" 2>/dev/null |
        awk -F'|' '{ sub(/ +$/, "", $1) } substr($1, 2, 1) != "n" { print $1 " " $2; found = 1 }
                   END { if (!found) print "absent" }'
}

# The farm packages' states, one "vexa-core ii 7.5-1" line each.
package_states() {
    local p
    for p in "${packages[@]}"; do echo "$p $(package_state "$p")"; done
}

# What the kill left: the farm packages' states ("core ii 7.4-2, worker absent"), then what dpkg
# says is half done: the packages dpkg --audit names, and an interrupted dpkg run (its update
# journal not yet applied).
half_done() {
    local names p out=""
    for p in "${packages[@]}"; do out+="${p#vexa-} $(package_state "$p"), "; done
    out="${out%, }; dpkg --audit: "
    local half=""
    names=$(dpkg --audit 2>&1 | awk '/^ [a-z0-9]/ { print $1 }' | sort -u)
    for p in $names; do half+="$p, "; done
    # dpkg's journal entries are numbered files; its own tmp.i may stay behind after a clean run.
    compgen -G '/var/lib/dpkg/updates/[0-9]*' >/dev/null && half+="dpkg interrupted, "
    echo "$out${half:-nothing, }" | sed 's/, $//'
}

# The processes of group PGID still running (the package tool after a kill of the installer alone).
wait_group_gone() {  # pgid
    for _ in $(seq 1200); do
        pgrep -g "$1" >/dev/null || return 0
        sleep 0.1
    done
}

# The farm after a run: prints one reason per line for what is not as the run promised.
check_farm() {  # status
    [ "$1" -eq 0 ] || echo "status $1"
    local p state
    for p in "${packages[@]}"; do
        state=$(package_state "$p")
        [ "$state" = "ii $version_b" ] || echo "$p $state"
    done
    local audit
    audit=$(dpkg --audit 2>&1)
    [ -z "$audit" ] || echo "dpkg --audit names $(echo "$audit" | awk '/^ [a-z0-9]/ { print $1 }' | sort -u | paste -sd ' ')"
    apt-get check -qq >/dev/null 2>&1 || echo "apt-get check fails"
    check_vx_conf
    local service
    for service in supervisor worker; do
        if [ -x /etc/init.d/$service ]; then
            /etc/init.d/$service status >/dev/null 2>&1 || echo "$service not running"
        else
            echo "no /etc/init.d/$service"
        fi
    done
}

# vx.conf is whole: "key = value" lines (and comments), a last line that ends, and every setting of
# the scenario's expected list ("key = value" lines, WORK/expected-SCENARIO.conf) at that value.
# Records the settings found (the last value of each key, as the init scripts read them).
check_vx_conf() {
    local conf=/etc/vx.conf key value found
    [ -f $conf ] || { echo "no vx.conf"; return; }
    [ -s $conf ] && [ -z "$(tail -c 1 $conf)" ] || echo "vx.conf cut short"
    grep -vqE '^[[:space:]]*(#.*)?$|^[[:space:]]*[A-Za-z_][A-Za-z0-9_.]*[[:space:]]*=' $conf &&
        echo "vx.conf has lines that are not key = value"
    sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_.]*\)[[:space:]]*=[[:space:]]*/\1 = /p' $conf |
        awk -F' = ' '{ last[$1] = $0 } END { for (k in last) print last[k] }' | sort >"$log/vx.conf.settings"
    while IFS= read -r line; do
        key=${line%% = *} value=${line#* = }
        found=$(sed -n "s/^$key = //p" "$log/vx.conf.settings")
        [ "$found" = "$value" ] || echo "vx.conf setting $key is '$found', not '$value'"
    done <"$work/expected-$scenario.conf"
}

# What a reader of an unsound round wants: the packages' states, vx.conf and the daemons' logs.
keep_logs() {
    package_states >"$log/states"
    cp /etc/vx.conf /var/log/vexa-supervisor.log /var/log/vexa-worker.log "$log/" 2>/dev/null
}

verdict() {  # reasons
    if [ -z "$1" ]; then printf 'sound\t'; else printf 'unsound\t%s' "$(echo "$1" | paste -sd ';' | sed 's/;/; /g')"; fi
}

start=$(now)
if [ "$kind" = none ]; then
    "${command[@]}" >"$log/run.out" 2>"$log/run.err" </dev/null
    status=$?
    ran=$(awk "BEGIN { print $(now) - $start }")
    found=$(verdict "$(check_farm "$status")")
    keep_logs
    printf '%s\tnone\tnothing\t%d\t%s\n' "$ran" "$status" "$found"
    exit 0
fi

# setsid makes the installer the leader of a process group of its own (a background child of a
# script is no group leader, so setsid runs it in place: $! is the installer).
setsid "${command[@]}" >"$log/killed.out" 2>"$log/killed.err" </dev/null &
pid=$!
case $kind in
    group) target=(-- "-$pid") ;;
    installer) target=("$pid") ;;
    *) echo "unknown kill kind $kind" >&2; exit 2 ;;
esac
(sleep "$kill_at"; kill -KILL "${target[@]}" 2>/dev/null && echo hit >"$log/kill-sent") &
killer=$!
wait "$pid"
killed_status=$?
ran=$(awk "BEGIN { print $(now) - $start }")
kill "$killer" 2>/dev/null
wait "$killer" 2>/dev/null
hit=missed
[ -e "$log/kill-sent" ] && hit=hit
wait_group_gone "$pid"
echo "$killed_status" >"$log/killed.status"
package_states >"$log/states-after-kill"
left=$(half_done)

timeout 600 "${command[@]}" >"$log/rerun.out" 2>"$log/rerun.err" </dev/null
status=$?
found=$(verdict "$(check_farm "$status")")
keep_logs
printf '%s\t%s\t%s\t%d\t%s\n' "$ran" "$hit" "$left" "$status" "$found"
