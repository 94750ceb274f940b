#!/usr/bin/env bash
# The sample init scripts and the self-test's service check, in one throwaway host with the sample
# farm installed by the headless installer: vx.conf values reach the daemon as plain arguments (a
# value made of shell syntax runs nothing), status answers the daemon's real state (LSB 0, or 1 for a
# stale pid file), and a supervisor killed with its pid file left, or a pid file whose number another
# process holds, fails the self-test's "supervisor service" although the worker's command line names
# the supervisor; stop never signals that other process.
#
#   init-script-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=${1:?source folder}
build=${2:?build folder}
. "$src/tools/samplePackages/tests/farm-hosts.sh"

farm_begin
net=vxinit$$
host=farm-init-$$
addr=$(start_host "$host" "$net")
serve_packages "$(machine_address "$host")"
put_file "$host" /etc/vx.conf 0644 <<CONF
vx_listen_address = $addr
vx_report_address = $addr
CONF
status=$(install_farm "$host" c "$addr" "['vexa-core', 'vexa-supervisor', 'vexa-worker']")
[ "$status" -eq 0 ] || { cat "$farm_tmp/$host-install.log" >&2; fail "the install ended with $status"; }
init_status() { local s=0; in_host "$host" /etc/init.d/"$1" status || s=$?; echo "$s"; }
supervisor_pid() { in_host "$host" cat /var/run/vexa-supervisor.pid; }

echo "== [${SECONDS}s] Running daemons: status 0, the self-test passes"
[ "$(init_status supervisor)" -eq 0 ] && [ "$(init_status worker)" -eq 0 ] || fail "status of running daemons is not 0"
status=$(self_test "$host")
[ "$status" -eq 0 ] || { cat "$farm_tmp/$host-self.log" >&2; fail "the self-test of the fresh farm ended with $status"; }

echo "== [${SECONDS}s] vx.conf values made of shell syntax are one argument each and run nothing"
hostile='x"; touch /tmp/pwned-quote; echo "$(touch /tmp/pwned-subst)`touch /tmp/pwned-tick` $HOME'
in_host "$host" sh -c 'printf "vx_domain = %s\n" "$1" >>/etc/vx.conf' - "$hostile"
in_host "$host" /etc/init.d/supervisor restart
[ "$(init_status supervisor)" -eq 0 ] || fail "the supervisor did not start again"
in_host "$host" sh -c '! ls /tmp/pwned-* 2>/dev/null' || fail "a vx.conf value ran a command"
in_host "$host" cat "/proc/$(supervisor_pid)/cmdline" | tr '\0' '\n' | grep -qxF -- "--domain=$hostile" ||
    fail "the supervisor did not get the domain as one argument: $(in_host "$host" cat "/proc/$(supervisor_pid)/cmdline" | tr '\0' ' ')"

echo "== [${SECONDS}s] A supervisor killed with its pid file left: status 1, the self-test fails it"
in_host "$host" kill -9 "$(supervisor_pid)"
for _ in $(seq 50); do [ "$(init_status supervisor)" -ne 0 ] && break; sleep 0.1; done
[ "$(init_status supervisor)" -eq 1 ] || fail "status with a stale pid file is $(init_status supervisor), not 1"
in_host "$host" ps -eo args | grep -q -- "vexa-sample-worker.*--supervisor=" || fail "the worker's command line does not name the supervisor"
status=$(self_test "$host")
[ "$status" -eq 4 ] || { cat "$farm_tmp/$host-self.log" >&2; fail "the self-test ended with $status, not 4"; }
expect_row "$host" "supervisor service" failed
expect_row "$host" "worker service" passed

echo "== [${SECONDS}s] A pid file whose number another process holds: not running, and stop spares it"
other=$(in_host "$host" sh -c 'sleep 600 </dev/null >/dev/null 2>&1 & echo $!')
in_host "$host" sh -c 'echo "$1" >/var/run/vexa-supervisor.pid' - "$other"
[ "$(init_status supervisor)" -eq 1 ] || fail "a foreign process in the pid file counts as the supervisor"
status=$(self_test "$host")
[ "$status" -eq 4 ] || fail "the self-test with a foreign pid file ended with $status, not 4"
expect_row "$host" "supervisor service" failed
in_host "$host" /etc/init.d/supervisor stop
in_host "$host" kill -0 "$other" || fail "stop killed the process that held the stale pid file's number"
in_host "$host" /etc/init.d/supervisor start
[ "$(init_status supervisor)" -eq 0 ] || fail "start after a stale pid file did not start the supervisor"
echo "PASS (${SECONDS}s)"
