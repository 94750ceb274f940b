#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build directory (build-fuzz) and runs each
# for a bounded time over its corpus in fuzz/corpus/<target>. Exits non-zero when a target crashes,
# leaks, trips a sanitizer or times out; the failing input is kept as build-fuzz/crash-<target>-*.
#
#   scripts/fuzz.sh [--merge] [target...]     (all targets when none is named)
#
# New inputs go to a scratch corpus, so a plain run leaves fuzz/corpus as it is (what CI does).
# With --merge the inputs of the run that reach code the committed corpus does not are merged into
# fuzz/corpus/<target> (libFuzzer's -merge=1: only inputs that reach new branches, the smallest
# first), so the next runs start from what this one learned. Commit the new files (fuzz/README.md);
# a file that made a target fail goes into the corpus by hand once the fault is mended.
#
#   VEXA_FUZZ_SECONDS  seconds per target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."

merge=0
if [ "${1:-}" = "--merge" ]; then
    merge=1
    shift
fi
seconds="${VEXA_FUZZ_SECONDS:-20}"
build=build-fuzz
targets=(kickstart literal options vxtext osrelease shellquoting)
if [ $# -gt 0 ]; then
    targets=("$@")
fi
max_len=65536

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVEXA_FUZZ=ON -DVEXA_TESTS=OFF -DVEXA_WERROR=ON >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# One target: its timed run, then (with --merge) what it learned into the corpus.
fuzz_one() {
    local target=$1
    mkdir -p "$scratch/$target" "fuzz/corpus/$target"
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$build/crash-$target-" \
        "$scratch/$target" "fuzz/corpus/$target" 2>"$scratch/$target.log" || {
        tail -n 60 "$scratch/$target.log" >&2
        echo "fuzz_$target failed" >&2
        return 1
    }
    echo "fuzz_$target: $(grep -E "^(stat::number_of_executed_units|Done)" "$scratch/$target.log" | tr '\n' ' ')"
    if [ "$merge" = 1 ]; then
        local before after
        before=$(find "fuzz/corpus/$target" -type f | wc -l)
        # Edges only (-use_counters=0): inputs that merely run a loop more often are not kept.
        "$build/fuzz/fuzz_$target" -merge=1 -use_counters=0 -max_len="$max_len" -timeout=10 \
            -rss_limit_mb=2048 \
            "fuzz/corpus/$target" "$scratch/$target" 2>"$scratch/$target.merge.log" || {
            tail -n 30 "$scratch/$target.merge.log" >&2
            echo "merging into fuzz/corpus/$target failed" >&2
            return 1
        }
        after=$(find "fuzz/corpus/$target" -type f | wc -l)
        echo "fuzz/corpus/$target: $before -> $after files, $(du -sh "fuzz/corpus/$target" | cut -f1)"
    fi
}

# The targets run side by side, one a core; each gets its own seconds of wall time.
echo "fuzzing ${targets[*]} for ${seconds}s each, $(nproc) at a time"
failed=0
running=0
for target in "${targets[@]}"; do
    if [ "$running" -ge "$(nproc)" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
    fuzz_one "$target" &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
[ "$failed" -eq 0 ] || exit 1
echo "All fuzz targets ran without crashes."
