#!/usr/bin/env bash
# The headless installer copied without its native core (as a fleet tool copying only the binary
# would), in a throwaway host: the packages install, but vx.conf cannot get the farm settings, so
# the run ends with status 3 and names that in the JSON report's errors instead of aborting; its
# self-test fails the farm API's checks with status 4, also without aborting.
#
#   installer-without-core-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=${1:?source folder}
build=${2:?build folder}
. "$src/tools/samplePackages/tests/farm-hosts.sh"

farm_begin
net=vxlone$$
host=farm-lone-$$
addr=$(start_host "$host" "$net")
serve_packages "$(machine_address "$host")"
lone=/opt/lone-installer/vexaInstaller
put_file "$host" "$lone" 0755 <"$installer"
in_host "$host" sh -c '! ls /opt/lone-installer/lib_vx* 2>/dev/null' || fail "the core is beside the lone installer"

status=$(install_farm "$host" c "$addr" "['vexa-core', 'vexa-supervisor', 'vexa-worker']" "$lone")
[ "$status" -eq 3 ] || { cat "$farm_tmp/$host-install.log" >&2; fail "the run ended with $status, not 3"; }
python3 - "$farm_tmp/$host-install.json" <<'PY' || fail "the JSON report does not name the unwritten vx.conf"
import json, sys
report = json.load(open(sys.argv[1]))
assert report["exit_status"] == 3, report["exit_status"]
assert [c["result"] for c in report["components"]] == ["ok"] * 6, report["components"]
errors = report["errors"]
assert len(errors) == 1 and errors[0].startswith("vx.conf was not updated with the farm settings (vx_domain, vx_supervisor): the farm API is not available: "), errors
PY
for p in "${farm_packages[@]}"; do
    in_host "$host" dpkg-query -W -f='${Status}' "$p" | grep -q "install ok installed" || fail "$p is not installed"
done
! in_host "$host" grep -q "^vx_domain" /etc/vx.conf || fail "vx.conf got the domain without the core"

status=0
in_host "$host" "$lone" --self-test --report-json /var/tmp/farm/self.json >"$farm_tmp/$host-self.log" 2>&1 || status=$?
[ "$status" -eq 4 ] || { cat "$farm_tmp/$host-self.log" >&2; fail "the lone installer's self-test ended with $status, not 4"; }
in_host "$host" cat /var/tmp/farm/self.json >"$farm_tmp/$host-self.json"
expect_row "$host" "supervisor ping" failed
[[ "$(row "$host" "supervisor ping")" == *"the farm API is not available"* ]] || fail "the ping's detail does not say why"
echo "PASS (${SECONDS}s)"
