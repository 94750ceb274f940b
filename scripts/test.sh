#!/usr/bin/env bash
# Builds the installer and runs every test through CTest. Run as root on Debian 12: the end-to-end
# tests install and remove packages, services and accounts, and leave the machine as they found it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
if [ -x scripts/fuzz.sh ]; then
    bash scripts/fuzz.sh
fi
bash scripts/check-windows-build.sh
cd build
status=0
ctest --output-on-failure --timeout 600 -j2 || status=$?
# CTest lists skipped tests without their reason; repeat why the end-to-end tests did not run.
if grep -qh "end-to-end tests skipped: " Testing/Temporary/LastTest.log 2>/dev/null; then
    echo
    echo "NOTE: the end-to-end tests did not run:"
    grep -ho "end-to-end tests skipped: .*" Testing/Temporary/LastTest.log | sort -u | sed 's/^/  /'
fi
exit "$status"
