#!/usr/bin/env bash
# The staged rollout for real on this machine: ansible-playbook over an inventory of hosts that all
# connect locally, each with its own work folder. The canary and the workers download only (group d);
# the supervisor host installs the sample farm with dpkg and runs the self-test. A second run must
# change nothing, --check must change nothing, and a canary with a broken manifest URL must stop the
# rollout before the other batches, and so must a canary whose self-test cannot reach its supervisor.
# The sample farm is removed again at the end.
#
#   rollout-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=${1:?source folder}
build=${2:?build folder}
installer="$build/src/vexaInstaller"
packages=(vexa-worker vexa-supervisor vexa-core)

skip() { echo "end-to-end tests skipped: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

[ "$(id -u)" -eq 0 ] || skip "they need root (they install packages with dpkg); run scripts/test.sh as root"
for p in "${packages[@]}"; do
    installed "$p" && skip "sample packages are installed on this machine already ($p) and the test would remove them"
done
command -v ansible-playbook >/dev/null || fail "ansible-playbook is missing (scripts/install-deps.sh installs it)"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vexa_fleet_XXXXXX")
chmod 755 "$tmp"
had_conf=0
[ -e /etc/vx.conf ] && { had_conf=1; cp -p /etc/vx.conf "$tmp/vx.conf.saved"; }
ls /etc/vx.conf.* 2>/dev/null >"$tmp/conf-backups-before" || true
server=

cleanup() {
    set +e
    if installed vexa-core || installed vexa-supervisor || installed vexa-worker; then
        "$installer" --write-kickstart "$tmp/hosts/sup/uninstall.vks" "install_components=[]" \
            "uninstall_components=['vexa-core', 'vexa-supervisor', 'vexa-worker']" \
            "manifest_file_path=$tmp/hosts/sup/sample.vmf" selected_component_group=n
        "$installer" --nogui -q "$tmp/hosts/sup/uninstall.vks" >"$tmp/uninstall.log" 2>&1
        for p in "${packages[@]}"; do installed "$p" && dpkg --purge "$p" >/dev/null 2>&1; done
    fi
    for f in $(ls /etc/vx.conf.* 2>/dev/null); do
        grep -qxF "$f" "$tmp/conf-backups-before" || rm -f "$f"
    done
    if [ "$had_conf" -eq 1 ]; then cp -p "$tmp/vx.conf.saved" /etc/vx.conf; else rm -f /etc/vx.conf; fi
    rm -f /var/log/vexa-supervisor.log /var/log/vexa-worker.log /var/run/vexa-supervisor.pid /var/run/vexa-worker.pid
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

# The sample farm's packages and manifest, served on loopback.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url="http://127.0.0.1:$port"
VEXA_SAMPLE_BIN_DIR="$build/tools/sampleFarm" \
    bash "$src/tools/samplePackages/build-sample-packages.sh" "$tmp/server" "$url" >/dev/null
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$tmp/server" >"$tmp/http.log" 2>&1 &
server=$!
for _ in $(seq 100); do curl -sf -o /dev/null "$url/sample.vmf" && break; sleep 0.1; done

# The collection as ansible finds an installed one.
mkdir -p "$tmp/collections/ansible_collections/vexa"
ln -s "$src/deploy/ansible" "$tmp/collections/ansible_collections/vexa/fleet"
export ANSIBLE_COLLECTIONS_PATH="$tmp/collections" ANSIBLE_STDOUT_CALLBACK=json ANSIBLE_HOME="$tmp/ansible-home" \
    ANSIBLE_LOCAL_TEMP="$tmp/ansible-local" ANSIBLE_PIPELINING=1 \
    ANSIBLE_REMOTE_TEMP="$tmp/ansible-remote" ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0

write_inventory() {  # FILE HOSTS_FOLDER CANARY_VARIABLES
    cat >"$1" <<INVENTORY
[vexa_canary]
canary $3

[vexa_supervisor]
sup vexa_group=c vexa_supervisor=localhost

[vexa_workers]
w1 vexa_group=d
w2 vexa_group=d

[all:vars]
ansible_connection=local
ansible_python_interpreter=/usr/bin/python3
vexa_become=false
vexa_manifest_url=$url/sample.vmf
vexa_domain=sample.farm
vexa_installer_path=$installer
vexa_self_test_timeout=30
INVENTORY
    for host in canary sup w1 w2; do
        sed -i "s|^$host |$host vexa_work_dir=$2/$host |" "$1"
    done
}

playbook() {  # OUTPUT_JSON ansible-playbook-arguments...; prints the exit status
    local out=$1; shift
    local status=0
    ansible-playbook "$src/deploy/ansible/playbooks/rollout.yml" "$@" >"$out" 2>"$out.err" || status=$?
    echo "$status"
}

# Per host of a JSON run: "host changed failures ok", sorted.
stats() {
    python3 - "$1" <<'PY'
import json, sys
run = json.load(open(sys.argv[1]))
for host, s in sorted(run["stats"].items()):
    print(host, s["changed"], s["failures"] + s["unreachable"], s["ok"])
PY
}

expect_stats() {  # JSON EXPECTED WHAT
    local got
    got=$(stats "$1")
    [ "$got" = "$2" ] || { cat "$1" "$1.err" >&2; fail "$3: expected stats
$2
got
$got"; }
}

debs_in() { find "$1" -name '*.deb' 2>/dev/null | wc -l; }
conf_sum() { [ -e /etc/vx.conf ] && md5sum </etc/vx.conf || echo none; }

write_inventory "$tmp/fleet.ini" "$tmp/hosts" "vexa_group=d"

echo "== [${SECONDS}s] --check over a fresh fleet: every host would change, nothing changes"
conf_before=$(conf_sum)
status=$(playbook "$tmp/check.json" -i "$tmp/fleet.ini" --check --diff)
[ "$status" -eq 0 ] || { cat "$tmp/check.json" "$tmp/check.json.err" >&2; fail "--check ended with $status"; }
expect_stats "$tmp/check.json" "canary 1 0 2
sup 1 0 2
w1 1 0 2
w2 1 0 2" "--check reports every host as one that would change"
[ ! -e "$tmp/hosts" ] || fail "--check created work folders: $(find "$tmp/hosts")"
for p in "${packages[@]}"; do installed "$p" && fail "--check installed $p"; done
[ "$(conf_sum)" = "$conf_before" ] || fail "--check changed /etc/vx.conf"
python3 - "$tmp/check.json" <<'PY' || fail "--diff does not show the supervisor host's planned versions and vx.conf keys"
import json, sys
run = json.load(open(sys.argv[1]))
diffs = [r["diff"] for p in run["plays"] for t in p["tasks"] for h, r in t["hosts"].items()
         if h == "sup" and isinstance(r.get("diff"), dict) and "after" in r["diff"]]
after = "".join(d["after"] for d in diffs)
before = "".join(d["before"] for d in diffs)
assert "vexa-supervisor 7.5-1" in after and "vexa-supervisor (not installed)" in before, (before, after)
assert "vx_supervisor = localhost" in after and "vx_domain = sample.farm" in after, after
PY

echo "== [${SECONDS}s] The rollout: the canary and the workers download, the supervisor host installs and self-tests"
status=$(playbook "$tmp/first.json" -i "$tmp/fleet.ini")
[ "$status" -eq 0 ] || { cat "$tmp/first.json" "$tmp/first.json.err" >&2; fail "the rollout ended with $status"; }
expect_stats "$tmp/first.json" "canary 1 0 2
sup 1 0 2
w1 1 0 2
w2 1 0 2" "the rollout changes every host"
for host in canary sup w1 w2; do
    [ "$(debs_in "$tmp/hosts/$host")" -eq 3 ] || fail "$host does not hold the three packages"
done
for p in "${packages[@]}"; do installed "$p" || fail "$p is not installed"; done
grep -q "^vx_supervisor *= *localhost" /etc/vx.conf || fail "vx.conf does not name the supervisor"
python3 - "$tmp/first.json" <<'PY' || fail "the supervisor host's report lacks a passed self-test"
import json, sys
run = json.load(open(sys.argv[1]))
reports = [r["report"] for p in run["plays"] for t in p["tasks"] for h, r in t["hosts"].items()
           if h == "sup" and r.get("report")]
assert reports, "no report returned"
rows = reports[-1].get("self_test", [])
assert rows and all(row["result"] in ("passed", "skipped") for row in rows), rows
assert any(row["check"] == "test job" and row["result"] == "passed" for row in rows), rows
PY

echo "== [${SECONDS}s] A second run over the up-to-date fleet changes nothing"
status=$(playbook "$tmp/second.json" -i "$tmp/fleet.ini")
[ "$status" -eq 0 ] || { cat "$tmp/second.json" "$tmp/second.json.err" >&2; fail "the second run ended with $status"; }
expect_stats "$tmp/second.json" "canary 0 0 2
sup 0 0 2
w1 0 0 2
w2 0 0 2" "the second run reports nothing changed"

echo "== [${SECONDS}s] A canary with a broken manifest URL stops the rollout before the other batches"
write_inventory "$tmp/broken.ini" "$tmp/hosts2" "vexa_group=d vexa_manifest_url=$url/no-such-release.vmf"
status=$(playbook "$tmp/broken.json" -i "$tmp/broken.ini")
[ "$status" -ne 0 ] || fail "the rollout with a broken canary ended with 0"
python3 - "$tmp/broken.json" <<'PY' || { cat "$tmp/broken.json" >&2; fail "the canary did not fail alone, or others ran"; }
import json, sys
run = json.load(open(sys.argv[1]))
assert run["stats"]["canary"]["failures"] == 1, run["stats"]
for host in ("sup", "w1", "w2"):
    assert run["stats"].get(host, {}).get("ok", 0) == 0, (host, run["stats"])
msgs = [r.get("msg", "") for p in run["plays"] for t in p["tasks"] for h, r in t["hosts"].items() if r.get("failed")]
assert any("Cannot fetch the manifest" in m and "no-such-release.vmf" in m for m in msgs), msgs
PY
for host in sup w1 w2; do
    [ -z "$(find "$tmp/hosts2/$host" -type f 2>/dev/null)" ] || fail "$host got files although the canary failed"
done

echo "== [${SECONDS}s] A canary that installs but cannot reach its supervisor fails its self-test and stops the rollout"
write_inventory "$tmp/unreachable.ini" "$tmp/hosts" "vexa_group=w vexa_supervisor=127.0.0.2"
status=$(playbook "$tmp/unreachable.json" -i "$tmp/unreachable.ini")
[ "$status" -ne 0 ] || fail "the rollout with a canary that cannot reach its supervisor ended with 0"
python3 - "$tmp/unreachable.json" <<'PY' || { cat "$tmp/unreachable.json" >&2; fail "the canary's self-test did not stop the rollout"; }
import json, sys
run = json.load(open(sys.argv[1]))
assert run["stats"]["canary"]["failures"] == 1, run["stats"]
for host in ("sup", "w1", "w2"):
    assert run["stats"].get(host, {}).get("ok", 0) == 0, (host, run["stats"])
failed = [r for p in run["plays"] for t in p["tasks"] for h, r in t["hosts"].items() if r.get("failed")]
assert failed and failed[0]["rc"] == 4, failed
assert "The installer ended with status 4: " in failed[0]["msg"], failed[0]["msg"]
assert "self-test supervisor ping failed" in failed[0]["msg"], failed[0]["msg"]
PY
echo "PASS (${SECONDS}s)"
