#!/usr/bin/env bash
# The staged rollout over SSH to a fleet of throwaway test hosts. This machine is the controller: it
# builds and installs the collection with ansible-galaxy, serves the sample farm's packages and
# manifest on the hosts' bridge and runs playbooks/rollout.yml against HOSTS hosts (default 20),
# each an SSH server with its own farm (group c, supervisor localhost). Two scenarios, each on fresh
# hosts:
#   complete every host installs the three packages at the manifest's version and passes its
#            self-test; every host's report is kept on the controller (vexa_report_dir)
#   failing  two workers of a middle batch get a manifest URL that answers 404: their batch
#            finishes, the later batches are not touched, ansible-playbook fails, and the failed
#            hosts' results are on the controller
# The batches are worked out from the workers' play's serial and the host count. Nothing is
# installed on this machine. Prints "time PHASE SECONDS" lines (bench/fleet_bench.sh reads them).
#
#   fleet-test.sh SOURCE_DIR BUILD_DIR [HOSTS]      (as root; VEXA_FLEET_SCENARIOS="complete failing")
set -euo pipefail
src=$(cd "${1:?source folder}" && pwd)
build=$(cd "${2:?build folder}" && pwd)
count=${3:-20}
scenarios=${VEXA_FLEET_SCENARIOS:-complete failing}
installer="$build/src/vexaInstaller"
python=/usr/bin/python3  # Debian's, which carries ansible; the hosts run their modules with it too
packages=(vexa-core vexa-supervisor vexa-worker)

skip() { echo "end-to-end tests skipped: the fleet test $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
# What this machine holds of the sample farm: the test leaves it as it was, whatever that is.
machine_packages() { dpkg-query -W -f='${Package} ${Status} ${Version}\n' "${packages[@]}" 2>/dev/null || true; }

[ "$(id -u)" -eq 0 ] || skip "needs root (its test hosts are namespaces and overlays)"
for tool in ansible-playbook ansible-galaxy ssh ssh-keygen apt-get dpkg-deb; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
[ -x "$installer" ] || fail "build the installer first ($installer)"
core_lib="$build/src/$(cat "$build/vxcore-file-name.txt")"
[ -e "$core_lib" ] || fail "the native core $core_lib is missing (build the vxcore target)"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vexa_fleet_XXXXXX")
chmod 755 "$tmp"
network="vxfleet$$"
run_id="vxf$$"
sshd_layer="$build/fleet/sshd-layer"
ssh_key="$tmp/id_ed25519"
work_dir="$tmp/work"  # on the hosts only: the machine never writes there
server=
playbook_run=
conf_sum() { if [ -e /etc/vx.conf ]; then md5sum </etc/vx.conf; else echo none; fi; }
conf_before=$(conf_sum)
packages_before=$(machine_packages)
ls /etc/vx.conf.* 2>/dev/null >"$tmp/conf-backups-before" || true
# shellcheck source-path=SCRIPTDIR source=fleet-hosts.sh
. "$src/deploy/ansible/tests/fleet-hosts.sh"

cleanup() {
    set +e
    [ -n "$playbook_run" ] && kill "$playbook_run" 2>/dev/null && wait "$playbook_run" 2>/dev/null
    fleet_stop complete
    fleet_stop failing
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

phase_start=$EPOCHREALTIME
phase() {  # WHAT: the wall time since the last phase
    local now=$EPOCHREALTIME
    awk -v what="$1" -v start="$phase_start" -v now="$now" 'BEGIN { printf "time %-22s %7.2f s\n", what, now - start }'
    phase_start=$now
}

bash "$src/tools/testHost/make-sshd-layer.sh" "$sshd_layer"
ssh-keygen -q -t ed25519 -N '' -C "vexa fleet test" -f "$ssh_key"
phase "sshd layer and key"

echo "== [${SECONDS}s] Fleet 1: $count hosts for the full rollout"
fleet_start complete "$count"

# The packages and the manifest, served on the bridge's machine address.
machine=$("$test_host" address --machine "$run_id-complete-h01")
port=$($python -c 'import socket, sys; s=socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' \
    "$machine")
url="http://$machine:$port"
VEXA_SAMPLE_BIN_DIR="$build/tools/sampleFarm" VEXA_CORE_LIB="$core_lib" \
    bash "$src/tools/samplePackages/build-sample-packages.sh" "$tmp/server" "$url" >/dev/null
# It dies with this script even when that is killed (the hosts end with their owner, this script).
setpriv --pdeathsig KILL -- $python -m http.server "$port" --bind "$machine" --directory "$tmp/server" \
    >"$tmp/http.log" 2>&1 &
server=$!
for _ in $(seq 100); do curl -sf -o /dev/null "$url/sample.vmf" && break; sleep 0.1; done
curl -sf -o /dev/null "$url/sample.vmf" || fail "the package server on $url does not answer"
# "name version" of every component of the manifest's section for these hosts.
expected_packages=$($python - "$tmp/server/sample.vmf" <<'PY'
import ast, sys
values = {node.targets[0].id: ast.literal_eval(node.value)
          for node in ast.parse(open(sys.argv[1]).read()).body if isinstance(node, ast.Assign)}
print(",".join("%s:%s" % (c["name"], c["version"]) for c in sorted(
    values["all_components"]["Debian-12-amd64"], key=lambda c: c["name"])))
PY
)

# The collection as the README installs it: built with ansible-galaxy, installed into a folder.
# Ansible's own folders are temporary too, also for the tasks delegated to this machine.
export ANSIBLE_HOME="$tmp/ansible-home" ANSIBLE_COLLECTIONS_PATH="$tmp/collections" \
    ANSIBLE_LOCAL_TEMP="$tmp/ansible-local" ANSIBLE_REMOTE_TEMP="$tmp/ansible-remote"
ansible-galaxy collection build "$src/deploy/ansible" --output-path "$tmp/galaxy" >/dev/null
ansible-galaxy collection install --offline -p "$tmp/collections" "$tmp/galaxy"/vexa-fleet-*.tar.gz >/dev/null
playbook="$tmp/collections/ansible_collections/vexa/fleet/playbooks/rollout.yml"
[ -e "$playbook" ] || fail "ansible-galaxy did not install the playbook"
# One SSH connection per task is all a host needs: no control masters are left behind.
export ANSIBLE_STDOUT_CALLBACK=json ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_PIPELINING=1 \
    ANSIBLE_HOST_KEY_CHECKING=False ANSIBLE_FORKS=$count ANSIBLE_TIMEOUT=10 \
    ANSIBLE_SSH_ARGS="-o ControlMaster=no -o UserKnownHostsFile=/dev/null -o GlobalKnownHostsFile=/dev/null"
phase "server and collection"

# The workers' batches as Ansible cuts them from the play's serial (its default, read from the
# playbook): one line of host names a batch.
for i in $(seq 3 "$count"); do printf 'h%02d\n' "$i"; done >"$tmp/workers"
$python - "$playbook" "$tmp/workers" >"$tmp/batches" <<'PY'
import ast, re, sys
play = open(sys.argv[1]).read()
serial = ast.literal_eval(re.search(r"serial: \"\{\{ vexa_batches \| default\((\[.*\])\) \}\}\"", play).group(1))
workers = open(sys.argv[2]).read().split()
def size(value, total):  # Ansible's pct_to_int
    if isinstance(value, str) and value.endswith("%"):
        return int(int(value[:-1]) / 100.0 * total) or 1
    return int(value)
batches, left, i = [], list(workers), 0
while left:
    n = size(serial[min(i, len(serial) - 1)], len(workers))
    batches.append(left[:n])
    left = left[n:]
    i += 1
for batch in batches:
    print(" ".join(batch))
PY
echo "   worker batches of $((count - 2)) workers: $(awk '{ print NF }' "$tmp/batches" | paste -sd' ' -)"

write_inventory() {  # FLEET FAILING_HOSTS...: h01 the canary, h02 the supervisor, the rest workers
    local fleet=$1 name test_name address
    shift
    local failing=" $* "
    {
        while read -r name test_name address; do
            printf '%s ansible_host=%s' "$name" "$address"
            case "$failing" in *" $name "*) printf ' vexa_manifest_url=%s/no-such-release.vmf' "$url" ;; esac
            echo
        done <"$tmp/$fleet.hosts"
        cat <<VARS
[vexa_canary]
h01

[vexa_supervisor]
h02

[vexa_workers]
$(tail -n +3 "$tmp/$fleet.hosts" | cut -d' ' -f1)

[all:vars]
ansible_user=root
ansible_ssh_private_key_file=$ssh_key
ansible_python_interpreter=$python
vexa_become=false
vexa_manifest_url=$url/sample.vmf
vexa_group=c
vexa_supervisor=localhost
vexa_domain=sample.farm
vexa_installer_path=$installer
vexa_work_dir=$work_dir
vexa_self_test_timeout=30
vexa_report_dir=$tmp/$fleet-reports
VARS
    } >"$tmp/$fleet.ini"
}

rollout() {  # FLEET: runs the playbook; its exit status in $status
    # In the background: a signal to this script is handled at once, not after the playbook.
    ansible-playbook -i "$tmp/$1.ini" "$playbook" >"$tmp/$1.json" 2>"$tmp/$1.err" &
    playbook_run=$!
    status=0
    wait "$playbook_run" || status=$?
    playbook_run=
}

# One line about a host: its installed packages, the supervisor in its vx.conf, whether that
# vx.conf is the machine's, whether it has a work folder.
host_state() {  # TEST_HOST_NAME
    # shellcheck disable=SC2016 # expanded in the host
    "$test_host" exec "$1" -- /bin/sh -c '
        work=$1
        shift
        printf "packages=%s" "$(dpkg-query -W -f="\${Status} \${Package}:\${Version}\n" "$@" 2>/dev/null |
            sed -n "s/^install ok installed //p" | sort | paste -sd, -)"
        printf " supervisor=%s" "$(sed -n "s/^vx_supervisor *= *//p" /etc/vx.conf 2>/dev/null)"
        [ -e /etc/vx.conf ] && printf " vx.conf=written" || printf " vx.conf=none"
        [ -e "$work" ] && echo " work=yes" || echo " work=no"' \
        host_state "$work_dir" "${packages[@]}"
}

# Hosts start without the sample farm (fresh-machine.sh), whatever this machine holds.
state_done="packages=$expected_packages supervisor=localhost vx.conf=written work=yes"
state_failed="packages= supervisor= vx.conf=none work=yes"
state_untouched="packages= supervisor= vx.conf=none work=no"

expect_states() {  # FLEET: each host's state against its outcome in $tmp/FLEET.expected
    local fleet=$1 name test_name address outcome
    while read -r name outcome; do
        case $outcome in
            done) echo "$name $state_done" ;;
            failed) echo "$name $state_failed" ;;
            untouched) echo "$name $state_untouched" ;;
        esac
    done <"$tmp/$fleet.expected" >"$tmp/$fleet.expected-states"
    while read -r name test_name address; do
        echo "$name $(host_state "$test_name")"
    done <"$tmp/$fleet.hosts" >"$tmp/$fleet.states"
    diff -u "$tmp/$fleet.expected-states" "$tmp/$fleet.states" >&2 ||
        fail "$fleet: the hosts are not as expected (- expected, + found)"
}

# The ansible run's stats and the kept reports against each host's outcome in $tmp/FLEET.expected.
check_run() {  # FLEET
    $python - "$tmp/$1.json" "$tmp/$1-reports" "$tmp/$1.expected" <<'PY' && return 0
import json, os, sys
run = json.load(open(sys.argv[1]))
reports = sys.argv[2]
expected = dict(line.split() for line in open(sys.argv[3]))
problems = []
for host, outcome in sorted(expected.items()):
    stats = run["stats"].get(host)
    path = os.path.join(reports, host + ".json")
    result = json.load(open(path)) if os.path.exists(path) else None
    if outcome == "untouched":
        if stats is not None or result is not None:
            problems.append("%s ran although a batch before it failed: %s" % (host, stats))
        continue
    if result is None:
        problems.append("%s: no report kept on the controller" % host)
        continue
    if outcome == "done":
        if stats is None or stats["failures"] or stats["unreachable"] or stats["changed"] != 1:
            problems.append("%s: stats %s" % (host, stats))
        rows = (result.get("report") or {}).get("self_test", [])
        if result.get("failed") or result.get("rc") != 0 or not rows or \
                any(row["result"] not in ("passed", "skipped") for row in rows) or \
                not any(row["check"] == "test job" and row["result"] == "passed" for row in rows):
            problems.append("%s: the kept result has no passed self-test: %s" % (host, rows or result.get("msg")))
    else:
        if stats is None or stats["failures"] != 1:
            problems.append("%s should have failed: stats %s" % (host, stats))
        if not result.get("failed") or result.get("status") != 404 or \
                "Cannot fetch the manifest" not in result.get("msg", "") or "no-such-release.vmf" not in result["msg"]:
            problems.append("%s: the kept result does not tell the manifest's 404: %s" % (host, result))
extra = sorted(set(os.listdir(reports) if os.path.isdir(reports) else []) - set(h + ".json" for h in expected))
if extra:
    problems.append("files in the report folder that are no host's report: %s" % extra)
if problems:
    sys.exit("\n".join(problems))
PY
    cat "$tmp/$1.err" >&2
    fail "$1: the run's results are not as expected"
}

check_machine() {  # nothing of the rollout is on the controller
    [ "$(machine_packages)" = "$packages_before" ] || fail "this machine's sample packages changed"
    [ "$(conf_sum)" = "$conf_before" ] || fail "this machine's /etc/vx.conf changed"
    { ls /etc/vx.conf.* 2>/dev/null || true; } | diff -q "$tmp/conf-backups-before" - >/dev/null ||
        fail "a vx.conf backup appeared on this machine"
    [ ! -e "$work_dir" ] || fail "a work folder appeared on this machine"
}

if [[ " $scenarios " == *" complete "* ]]; then
    echo "== [${SECONDS}s] The rollout over $count hosts: every host installs and passes its self-test"
    write_inventory complete
    rollout complete
    phase "rollout"
    [ "$status" -eq 0 ] ||
        { tail -c 4000 "$tmp/complete.json" >&2; cat "$tmp/complete.err" >&2; fail "the rollout ended with $status"; }
    while read -r name _; do echo "$name done"; done <"$tmp/complete.hosts" >"$tmp/complete.expected"
    expect_states complete
    check_run complete
    check_machine
    phase "checks"
fi

if [[ " $scenarios " == *" failing "* ]]; then
    echo "== [${SECONDS}s] Fleet 2: $count fresh hosts, two workers of a middle batch fail"
    # The new hosts join the bridge before the old ones leave it, so the server's address stays.
    fleet_start failing "$count"
    fleet_stop complete
    # The failing workers: the last two of the first batch of two or more that has a batch after it.
    failing_batch=$(awk 'NF >= 2 && NR < total { print NR; exit }' total="$(wc -l <"$tmp/batches")" "$tmp/batches")
    [ -n "$failing_batch" ] ||
        fail "no batch of two or more workers has a batch after it: $(paste -sd'|' "$tmp/batches")"
    read -r -a failing_hosts <<<"$(sed -n "${failing_batch}p" "$tmp/batches" | awk '{ print $(NF-1), $NF }')"
    echo "   worker batches: $(paste -sd'|' "$tmp/batches"); failing: ${failing_hosts[*]} (batch $failing_batch)"
    {
        echo "h01 done"
        echo "h02 done"
        awk -v failing=" ${failing_hosts[*]} " -v last="$failing_batch" '{
            for (i = 1; i <= NF; i++)
                print $i, (NR > last ? "untouched" : (index(failing, " " $i " ") ? "failed" : "done"))
        }' "$tmp/batches"
    } >"$tmp/failing.expected"
    write_inventory failing "${failing_hosts[@]}"
    rollout failing
    phase "failing rollout"
    [ "$status" -ne 0 ] || fail "the rollout with two failing workers ended with 0"
    expect_states failing
    check_run failing
    check_machine
    phase "checks"
fi
echo "PASS (${SECONDS}s)"
