#!/usr/bin/env bash
# The installer's main job on the sample farm: builds the installer and the sample farm's packages,
# serves them and their manifest from a loopback HTTP server, and runs the headless installer from
# the sample kickstart, which installs vexa-core, vexa-supervisor and vexa-worker with dpkg, points
# /etc/vx.conf at the supervisor and starts the services. Run as root on Debian 12.
#
# Remove everything again with:
#   build/src/vexaInstaller "${VEXA_DEMO_DIR:-/tmp/vexa-demo}/farm/vexa-sample-uninstall.vks"
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target vexaInstaller vexa-sample-supervisor vexa-sample-worker vxcore

demo=${VEXA_DEMO_DIR:-/tmp/vexa-demo}
port=${VEXA_DEMO_PORT:-18080}
rm -rf "$demo/server" "$demo/farm"
mkdir -p "$demo/farm"

# The core's file name carries the Qt version; the build writes it down.
core_lib="$top/build/src/$(cat build/vxcore-file-name.txt)"
VEXA_SAMPLE_BIN_DIR="$top/build/tools/sampleFarm" VEXA_CORE_LIB="$core_lib" \
    bash tools/samplePackages/build-sample-packages.sh "$demo/server" "http://127.0.0.1:$port" >/dev/null

python3 -m http.server "$port" --bind 127.0.0.1 --directory "$demo/server" \
    >"$demo/http.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/sample.vmf" && break
    sleep 0.1
done

# The manifest comes from the server like any release manifest; the kickstarts sit beside it.
curl -sf -o "$demo/farm/sample.vmf" "http://127.0.0.1:$port/sample.vmf"
cp tools/samplePackages/vexa-sample-install.vks tools/samplePackages/vexa-sample-uninstall.vks "$demo/farm/"

echo "== Installing the sample farm from $demo/farm/vexa-sample-install.vks"
build/src/vexaInstaller "$@" "$demo/farm/vexa-sample-install.vks"

echo
echo "== Installed packages"
dpkg-query -W -f='${Package} ${Version} ${Status}\n' vexa-core vexa-supervisor vexa-worker
echo "== /etc/vx.conf"
cat /etc/vx.conf
echo
# Whether the farm really works here: services, supervisor and worker answers, a test job. A failed
# check is shown in the table and does not end the demo.
echo "== Self-test"
build/src/vexaInstaller --self-test || echo "(self-test status $?: a check failed)"
echo
echo "Remove the sample farm again with:"
echo "  build/src/vexaInstaller $demo/farm/vexa-sample-uninstall.vks"
