#!/usr/bin/env bash
# Runs the tests under the sanitizers, each in a build folder of its own:
#   asan  every unit test under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
#         (build-asan). The real and e2e tests change the machine; they run once, in the normal build.
#   tsan  the threaded tests (scheduler, download and install workers, discovery workers, the farm
#         API client) under ThreadSanitizer (build-tsan), then a scan of its reports that fails on
#         any report with an access in our code (scripts/sanitizers/tsanReports.py).
# Usage: scripts/sanitizers.sh [asan] [tsan]   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
suppressions=$source_dir/scripts/sanitizers

# ctest labels of the tests that run work on threads of their own, and the programs they need.
threaded_labels='^(downloads|installworker|discovery|vx)$'
threaded_targets=(vexa_download_tests vexa_install_worker_tests vexa_discovery_tests
    vexa_discovery_nocore_tests vx_core_tests vx_core_missing_tests vx_records_tests vx_farm_tests
    vx_nocore_tests vx_farm_client_tests vx_core_loader_tests)

# The ThreadSanitizer scan reads source paths from the debug information, relative to the build
# folder. Through the compiler cache they stay right: with CCACHE_BASEDIR (test.sh sets it) ccache
# hands the compiler relative paths, so an object made in another clone names the same relative
# files (TSan prints the name as compiled, without the compile folder); without it the absolute
# paths are part of the cache key, so a hit comes only from this very folder.
#
# Both build at -O1, the level the sanitizers' authors advise (reports keep their frames) and some 40 %
# quicker to compile than -O2 under instrumentation. AddressSanitizer's build keeps line tables only
# (-g1: its reports need file and line, nothing more); ThreadSanitizer's keeps full debug information,
# whose inlined frames the scan needs to tell Qt's inlined code from the caller's.
configure() {
    local build=$1 sanitizer=$2 debug=-g
    [ "$sanitizer" = address ] && debug=-g1
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_SANITIZE="$sanitizer" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 $debug -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 $debug -DNDEBUG" \
        -DVEXA_WERROR=ON -DVEXA_BENCH=OFF -DVEXA_CCACHE=ON >/dev/null
}

run_asan() {
    configure build-asan address
    cmake --build build-asan
    (cd build-asan &&
        ASAN_OPTIONS=detect_leaks=1 \
        LSAN_OPTIONS=suppressions=$suppressions/lsan.supp:print_suppressions=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest -LE '^(real|e2e)$' --no-tests=error --output-on-failure --timeout 600 -j"$(nproc)")
}

# TSan writes its reports to files instead of failing the test: the scan decides, so reports of
# Qt's own ordering, which TSan cannot see in the uninstrumented Qt, do not fail a test.
tsan_options() {
    echo "suppressions=$suppressions/tsan.supp log_path=$1/report exitcode=0 halt_on_error=0 history_size=4"
}

# Proves the scan fails on a race: a planted racy program must be reported as ours.
tsan_self_check() {
    local logs=build-tsan/tsan-self-check
    rm -rf "$logs" && mkdir -p "$logs"
    c++ -std=c++17 -g -O1 -fsanitize=thread -o build-tsan/plantedRace "$suppressions/plantedRace.cpp"
    TSAN_OPTIONS=$(tsan_options "$PWD/$logs") build-tsan/plantedRace >/dev/null
    if python3 "$suppressions/tsanReports.py" "$logs" build-tsan "$suppressions" >"$logs/scan.txt"; then
        echo "tsan self-check: the planted race was not reported" >&2
        return 1
    fi
    echo "tsan self-check: the planted race was reported"
}

run_tsan() {
    configure build-tsan thread
    cmake --build build-tsan --target "${threaded_targets[@]}"
    tsan_self_check
    local logs=$PWD/build-tsan/tsan-logs status=0
    rm -rf "$logs" && mkdir -p "$logs"
    (cd build-tsan && TSAN_OPTIONS=$(tsan_options "$logs") \
        ctest -L "$threaded_labels" --no-tests=error --output-on-failure --timeout 600 -j"$(nproc)") || status=1
    python3 "$suppressions/tsanReports.py" "$logs" build-tsan "$source_dir/src" "$source_dir/tools" ||
        status=1
    return $status
}

legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(asan tsan)
for leg in "${legs[@]}"; do
    case $leg in
        asan) run_asan ;;
        tsan) run_tsan ;;
        *) echo "unknown sanitizer leg '$leg' (asan or tsan)" >&2; exit 2 ;;
    esac
done
