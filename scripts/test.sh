#!/usr/bin/env bash
# Builds the installer and runs every test through CTest. Run as root on Debian 12: the end-to-end
# tests install and remove packages, services and accounts, and leave the machine as they found it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# The compiler cache serves clones in other folders too: paths below this folder are hashed relative
# to it, and the working folder is left out of the hash (debug information may then name the folder
# of the build that filled the cache; the tests never read it).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
# Warnings are errors here; a user's build keeps them as warnings (VEXA_WERROR is off by default).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_WERROR=ON
cmake --build build
if [ -x scripts/fuzz.sh ]; then
    bash scripts/fuzz.sh
fi
bash scripts/check-windows-build.sh
status=0
(cd build && ctest --output-on-failure --timeout 600 -j2) || status=$?
# CTest lists skipped tests without their reason; repeat why the end-to-end tests did not run.
if grep -qh "end-to-end tests skipped: " build/Testing/Temporary/LastTest.log 2>/dev/null; then
    echo
    echo "NOTE: the end-to-end tests did not run:"
    grep -ho "end-to-end tests skipped: .*" build/Testing/Temporary/LastTest.log | sort -u | sed 's/^/  /'
fi
[ "$status" -eq 0 ] || exit "$status"
# The unit tests again under AddressSanitizer/UBSan, the threaded ones under ThreadSanitizer.
bash scripts/sanitizers.sh
