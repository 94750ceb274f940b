#!/usr/bin/env bash
# Builds the installer and runs every test through CTest. Run as root on Debian 12: the end-to-end
# tests install and remove packages, services and accounts, each in a throwaway host of its own
# (tools/testHost), so the machine is left as it was whatever it holds.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each leg's wall time is printed at the end, so that a slow CI run shows where its time went.
jobs=$(nproc)
legs=()
timed() {  # NAME COMMAND...
    local name=$1 start=$SECONDS status=0
    shift
    "$@" || status=$?
    legs+=("$(printf '%-24s %5d s' "$name" $((SECONDS - start)))")
    return $status
}
report_legs() {
    echo
    echo "Time per leg (${SECONDS} s in all, $jobs jobs):"
    printf '  %s\n' "${legs[@]}"
}
trap report_legs EXIT

timed deps bash scripts/install-deps.sh
# The compiler cache serves clones in other folders too: paths below this folder are hashed relative
# to it, and the working folder is left out of the hash (debug information may then name the folder
# of the build that filled the cache; the tests never read it).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
# Includes that break the layer rules (tools/layers/rules.txt) fail before anything is built.
timed layers python3 tools/layers/check-layers.py
# Warnings are errors here; a user's build keeps them as warnings (VEXA_WERROR is off by default).
timed configure cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_WERROR=ON
timed build cmake --build build
if [ -x scripts/fuzz.sh ]; then
    timed fuzz bash scripts/fuzz.sh
fi
timed windows-check bash scripts/check-windows-build.sh
# Tests that change the machine run each in a throwaway host of their own, so every test can run
# beside the others: one job per core.
status=0
timed suite ctest --test-dir build --output-on-failure --timeout 600 -j"$jobs" || status=$?
# CTest lists skipped tests without their reason; repeat why the end-to-end tests did not run.
if grep -qh "end-to-end tests skipped: " build/Testing/Temporary/LastTest.log 2>/dev/null; then
    echo
    echo "NOTE: the end-to-end tests did not run:"
    grep -ho "end-to-end tests skipped: .*" build/Testing/Temporary/LastTest.log | sort -u | sed 's/^/  /'
fi
[ "$status" -eq 0 ] || exit "$status"
# The unit tests again under AddressSanitizer/UBSan, the threaded ones under ThreadSanitizer.
timed asan bash scripts/sanitizers.sh asan
timed tsan bash scripts/sanitizers.sh tsan
# The same sources against Qt 6, unit tests only.
timed qt6 bash scripts/qt6.sh
