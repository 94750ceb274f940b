#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build directory (build-fuzz) and runs each
# for a bounded time over its seed corpus in fuzz/corpus. Exits non-zero when a target crashes,
# leaks, trips a sanitizer or times out; the failing input is kept as build-fuzz/crash-<target>-*.
#   VEXA_FUZZ_SECONDS  seconds per target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${VEXA_FUZZ_SECONDS:-20}"
build=build-fuzz
targets=(kickstart literal options vxtext)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVEXA_FUZZ=ON -DVEXA_TESTS=OFF -DVEXA_WERROR=ON >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for target in "${targets[@]}"; do
    echo "fuzzing $target for ${seconds}s"
    # New inputs go to a scratch corpus; the committed seeds stay as they are.
    mkdir -p "$scratch/$target"
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/crash-$target-" \
        "$scratch/$target" "fuzz/corpus/$target" 2>"$scratch/$target.log" || {
        tail -n 60 "$scratch/$target.log" >&2
        echo "fuzz_$target failed" >&2
        exit 1
    }
    grep -E "^(stat::number_of_executed_units|Done)" "$scratch/$target.log" || true
done
echo "All fuzz targets ran without crashes."
