#!/usr/bin/env bash
# Fleet benchmark: the staged rollout over SSH to HOSTS throwaway test hosts (default 50), as the
# fleet test runs it (deploy/ansible/tests/fleet-test.sh, its "complete" scenario: every host
# installs the sample farm and passes its self-test, all checked). Prints the wall time of each
# phase (hosts started, sshd up, rollout) and a line for the README.
#
#   [HOSTS=50] bench/fleet_bench.sh [BUILD_DIR]     (as root; BUILD_DIR defaults to ./build)
# Nothing is installed on this machine; the hosts are gone when it ends.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-build}" && pwd)
hosts=${HOSTS:-50}
log=$(mktemp "${TMPDIR:-/tmp}/vexa_fleet_bench_XXXXXX")
trap 'rm -f "$log"' EXIT

start=$EPOCHREALTIME
status=0
VEXA_FLEET_SCENARIOS=complete bash "$top/deploy/ansible/tests/fleet-test.sh" "$top" "$build_dir" "$hosts" \
    >"$log" 2>&1 || status=$?
end=$EPOCHREALTIME
[ "$status" -eq 0 ] || { cat "$log" >&2; echo "the fleet run failed ($status)" >&2; exit 1; }

grep '^time ' "$log"
seconds() { awk -v what="$1" '$0 ~ "^time " what " " { print $(NF-1) }' "$log"; }
batches=$(sed -n "s/^   worker batches of [0-9]* workers: //p" "$log")
printf 'total %.1f s\n' "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
echo "README: $hosts hosts on $(nproc) cores: started in $(seconds "$hosts hosts started") s, sshd up in" \
    "$(seconds "sshd up") s, rollout in $(seconds rollout) s (canary, supervisor, then" \
    "$((hosts - 2)) workers in batches of $batches)"
