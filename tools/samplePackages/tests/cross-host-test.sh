#!/usr/bin/env bash
# The sample farm across machines: a supervisor in one throwaway host and workers in two others on
# one test network, each installed with the real headless installer (group s, group w pointed at the
# supervisor's address), all with one farm key copied in before the install and vx.conf's listen and
# report addresses set to the host's own address. The workers register with the supervisor, and the
# self-test passes on every host, its test job run on the worker's own host through the supervisor.
# The machine itself only serves the packages on its address of the test network.
#
#   cross-host-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=${1:?source folder}
build=${2:?build folder}
. "$src/tools/samplePackages/tests/farm-hosts.sh"

farm_begin
net=vxfarm$$
sup=farm-sup-$$
workers=(farm-w1-$$ farm-w2-$$)
declare -A address
for host in "$sup" "${workers[@]}"; do
    address[$host]=$(start_host "$host" "$net")
done
serve_packages "$(machine_address "$sup")"

echo "== [${SECONDS}s] One farm key and each host's own addresses, before the install"
(umask 077; od -An -tx1 -N32 /dev/urandom | tr -d ' \n' >"$farm_tmp/farm.key"; echo >>"$farm_tmp/farm.key")
for host in "$sup" "${workers[@]}"; do
    in_host "$host" groupadd --system vexa-admin
    put_file "$host" /etc/vexa/farm.key 0640 vexa-admin <"$farm_tmp/farm.key"
    put_file "$host" /etc/vx.conf 0644 <<CONF
vx_listen_address = ${address[$host]}
vx_report_address = ${address[$host]}
farm_key_file = /etc/vexa/farm.key
CONF
done

echo "== [${SECONDS}s] The supervisor host (group s), then the worker hosts (group w)"
status=$(install_farm "$sup" s "${address[$sup]}" "['vexa-core', 'vexa-supervisor']")
[ "$status" -eq 0 ] || { cat "$farm_tmp/$sup-install.log" >&2; fail "the supervisor host's install ended with $status"; }
for host in "${workers[@]}"; do
    status=$(install_farm "$host" w "${address[$sup]}" "['vexa-core', 'vexa-worker']")
    [ "$status" -eq 0 ] || { cat "$farm_tmp/$host-install.log" >&2; fail "$host's install ended with $status"; }
done

for host in "$sup" "${workers[@]}"; do
    cmp -s <(in_host "$host" cat /etc/vexa/farm.key) "$farm_tmp/farm.key" || fail "$host's vexa-core replaced the farm key"
    in_host "$host" grep -qx "vx_supervisor = ${address[$sup]}" /etc/vx.conf || fail "$host's vx.conf does not name the supervisor"
done
# Each daemon listens on its host's address of the network only, as vx.conf says.
in_host "$sup" ss -Hltn | grep -q " ${address[$sup]}:45280 " || fail "the supervisor does not listen on ${address[$sup]}"
for host in "${workers[@]}"; do
    listening=$(in_host "$host" ss -Hltn)
    grep -q " ${address[$host]}:45281 " <<<"$listening" || fail "$host's worker does not listen on ${address[$host]}: $listening"
    ! grep -q " 127.0.0.1:45281 " <<<"$listening" || fail "$host's worker listens on loopback"
done

echo "== [${SECONDS}s] The workers register with the supervisor across the network"
for host in "${workers[@]}"; do
    for _ in $(seq 100); do
        in_host "$sup" grep -q "worker $host registered from ${address[$host]}:45281" /var/log/vexa-supervisor.log && break
        sleep 0.2
    done
    in_host "$sup" grep -q "worker $host registered from ${address[$host]}:45281" /var/log/vexa-supervisor.log ||
        { in_host "$sup" cat /var/log/vexa-supervisor.log >&2; fail "$host never registered from its own address"; }
done

echo "== [${SECONDS}s] The self-test on every host; the test job runs on the worker's host"
for host in "${workers[@]}"; do
    status=$(self_test "$host")
    [ "$status" -eq 0 ] || { cat "$farm_tmp/$host-self.log" >&2; fail "$host's self-test ended with $status"; }
    for check in "supervisor ping" "worker ping" "worker known to supervisor" "test job" "worker service"; do
        expect_row "$host" "$check" passed
    done
    job=$(row "$host" "test job" | sed -n 's/^passed job \([0-9]*\) complete.*/\1/p')
    [ -n "$job" ] || fail "$host: no job number in '$(row "$host" "test job")'"
    in_host "$host" grep -q "job $job ended with status 0" /var/log/vexa-worker.log ||
        fail "$host's worker did not run job $job"
    in_host "$sup" grep -q "job $job dispatched to $host" /var/log/vexa-supervisor.log ||
        fail "the supervisor did not dispatch job $job to $host"
done
status=$(self_test "$sup")
[ "$status" -eq 0 ] || { cat "$farm_tmp/$sup-self.log" >&2; fail "the supervisor host's self-test ended with $status"; }
expect_row "$sup" "supervisor service" passed
expect_row "$sup" "supervisor ping" passed
expect_row "$sup" "test job" skipped
cat "$farm_tmp/${workers[0]}-self.log"
echo "PASS (${SECONDS}s)"
