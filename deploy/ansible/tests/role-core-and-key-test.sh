#!/usr/bin/env bash
# The role's copies, run for real by ansible-playbook inside a throwaway test host (local
# connection): with vexa_installer_src the installer's native core lands beside the installer, so
# the run writes vx.conf and its self-test passes; vexa_farm_key_src becomes /etc/vexa/farm.key
# (root:vexa-admin 0640), kept by vexa-core and never shown in the output, even with --diff. An
# installer without a core beside it on the controller stops the host before anything is copied.
#
#   role-core-and-key-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=${1:?source folder}
build=${2:?build folder}
. "$src/tools/samplePackages/tests/farm-hosts.sh"
command -v ansible-playbook >/dev/null || fail "ansible-playbook is missing (scripts/install-deps.sh installs it)"

farm_begin
# What the host must see is laid out before it starts.
mkdir -p "$farm_tmp/collections/ansible_collections/vexa" "$farm_tmp/lone"
ln -s "$src/deploy/ansible" "$farm_tmp/collections/ansible_collections/vexa/fleet"
(umask 077; od -An -tx1 -N32 /dev/urandom | tr -d ' \n' >"$farm_tmp/farm.key")
cp "$installer" "$farm_tmp/lone/vexaInstaller"
core="$build/src/$(cat "$build/vxcore-file-name.txt")"
net=vxrole$$
host=farm-role-$$
start_host "$host" "$net" >/dev/null
in_host "$host" mkdir -p /opt/fleet
serve_packages "$(machine_address "$host")"

playbook() {  # INSTALLER_SRC OUTPUT ansible-playbook-arguments...; prints the exit status
    local installer_src=$1 out=$2 status=0
    shift 2
    put_file "$host" /var/tmp/fleet.ini 0644 <<INVENTORY
[vexa_supervisor]
$host vexa_group=c vexa_supervisor=localhost

[all:vars]
ansible_connection=local
ansible_python_interpreter=/usr/bin/python3
vexa_become=false
vexa_manifest_url=$farm_url/sample.vmf
vexa_domain=sample.farm
vexa_installer_src=$installer_src
vexa_installer_path=/opt/fleet/vexaInstaller
vexa_farm_key_src=$farm_tmp/farm.key
vexa_self_test_timeout=30
INVENTORY
    in_host "$host" env ANSIBLE_COLLECTIONS_PATH="$farm_tmp/collections" ANSIBLE_STDOUT_CALLBACK=json \
        ANSIBLE_HOME=/var/tmp/ansible-home ANSIBLE_LOCAL_TEMP=/var/tmp/ansible-local ANSIBLE_REMOTE_TEMP=/var/tmp/ansible-remote \
        ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 \
        ansible-playbook -i /var/tmp/fleet.ini "$src/deploy/ansible/playbooks/rollout.yml" "$@" >"$out" 2>"$out.err" || status=$?
    echo "$status"
}

echo "== [${SECONDS}s] An installer without its core on the controller stops the host before any copy"
status=$(playbook "$farm_tmp/lone/vexaInstaller" "$farm_tmp/lone.json")
[ "$status" -ne 0 ] || fail "the rollout with a core-less installer source ended with 0"
grep -q "vexa_installer_core_src must name the installer's native core" "$farm_tmp/lone.json" ||
    { cat "$farm_tmp/lone.json" "$farm_tmp/lone.json.err" >&2; fail "the failure does not say the core is missing"; }
in_host "$host" test ! -e /opt/fleet/vexaInstaller || fail "the installer was copied although its core is missing"
in_host "$host" test ! -e /etc/vexa/farm.key || fail "the farm key was copied although the core is missing"

echo "== [${SECONDS}s] The rollout copies installer, core and farm key, and installs with them"
status=$(playbook "$installer" "$farm_tmp/run.json" --diff)
[ "$status" -eq 0 ] || { cat "$farm_tmp/run.json" "$farm_tmp/run.json.err" >&2; fail "the rollout ended with $status"; }
cmp -s <(in_host "$host" cat "/opt/fleet/$(basename "$core")") "$core" || fail "the core is not beside the installer"
cmp -s <(in_host "$host" cat /etc/vexa/farm.key) "$farm_tmp/farm.key" || fail "the host's farm key is not the given one"
[ "$(in_host "$host" stat -c '%U:%G %a' /etc/vexa/farm.key)" = "root:vexa-admin 640" ] ||
    fail "the farm key is $(in_host "$host" stat -c '%U:%G %a' /etc/vexa/farm.key), not root:vexa-admin 640"
in_host "$host" grep -qx "vx_domain = sample.farm" /etc/vx.conf || fail "the run did not write vx.conf"
! grep -qF "$(cat "$farm_tmp/farm.key")" "$farm_tmp/run.json" "$farm_tmp/run.json.err" || fail "the farm key shows in the playbook's output"
python3 - "$farm_tmp/run.json" <<'PY' || fail "the host's report lacks a passed test job"
import json, sys
run = json.load(open(sys.argv[1]))
reports = [r["report"] for p in run["plays"] for t in p["tasks"] for h, r in t["hosts"].items() if r.get("report")]
rows = reports[-1]["self_test"]
assert any(row["check"] == "test job" and row["result"] == "passed" for row in rows), rows
PY
echo "PASS (${SECONDS}s)"
