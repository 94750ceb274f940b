#!/usr/bin/env bash
# Download benchmark: three files of SIZE_MB each (default 300) served by lighttpd on loopback,
# fetched once by three HttpWorkers on one ThreadScheduler (download_bench) and once by three
# parallel curl processes. Prints the throughput ratio, the peak memory of the worker process (for a
# small and the large size, to show it does not grow with the file), and the digest verification
# time as a fraction of the download time.
#
#   [SIZE_MB=300] [ROUNDS=3] [RATE_KBPS=] bench/download_bench.sh [BUILD_DIR]    (BUILD_DIR defaults to ./build)
# Goals: throughput >= 0.9 of curl's; memory flat in file size; verification < 10% of download time.
set -euo pipefail

build_dir=${1:-build}
bench_bin="$build_dir/bench/download_bench"
size_mb=${SIZE_MB:-300}
rounds=${ROUNDS:-3}
# RATE_KBPS limits each connection (KiB/s), to measure as over a real network instead of CPU-bound
# loopback; empty means unlimited.
rate_kbps=${RATE_KBPS:-}
small_mb=$(( size_mb / 10 > 0 ? size_mb / 10 : 1 ))
[ -x "$bench_bin" ] || { echo "build the download_bench target first ($bench_bin)" >&2; exit 1; }
command -v lighttpd >/dev/null || { echo "lighttpd is missing (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vexa_bench_XXXXXX")
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www"
for i in 1 2 3; do
    head -c "$((size_mb << 20))" /dev/urandom > "$work/www/big$i.bin"
    head -c "$((small_mb << 20))" /dev/urandom > "$work/www/small$i.bin"
done
for f in "$work"/www/*.bin; do   # the expected digests; also brings the files into the page cache
    md5sum "$f" | cut -d' ' -f1 > "$work/$(basename "$f" .bin).md5"
done

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$work/www"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$work/lighttpd.err"
server.max-connections = 64
mimetype.assign = ( "" => "application/octet-stream" )
CONF
[ -n "$rate_kbps" ] && echo "connection.kbytes-per-second = $rate_kbps" >> "$work/lighttpd.conf"
lighttpd -D -f "$work/lighttpd.conf" &
server_pid=$!
for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/small1.bin" && break
    sleep 0.1
done

now() { date +%s.%N; }
calc() { awk "BEGIN { print $1 }"; }
field() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

# args: prefix → runs download_bench over prefix1..3, output in $work/<prefix>.out
run_workers() {
    local prefix=$1 args=()
    for i in 1 2 3; do
        args+=("http://127.0.0.1:$port/$prefix$i.bin" "$(cat "$work/$prefix$i.md5")")
    done
    rm -rf "$work/out"
    "$bench_bin" "$work/out" "${args[@]}" > "$work/$prefix.out"
    rm -rf "$work/out"
}

# Three parallel curl processes; prints their wall time and CPU time, then the time md5sum takes to
# verify the three files afterwards (what a client without a streamed digest has to add).
run_curl() {
    mkdir -p "$work/curl"
    python3 - "$port" "$work/curl" <<'PY'
import resource, subprocess, sys, time
port, out = sys.argv[1], sys.argv[2]
start = time.monotonic()
procs = [subprocess.Popen(["curl", "-s", "-o", "%s/big%d.bin" % (out, i),
                           "http://127.0.0.1:%s/big%d.bin" % (port, i)]) for i in (1, 2, 3)]
codes = [p.wait() for p in procs]
wall = time.monotonic() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
start = time.monotonic()
for i in (1, 2, 3):
    subprocess.run(["md5sum", "%s/big%d.bin" % (out, i)], stdout=subprocess.DEVNULL, check=True)
verify = time.monotonic() - start
after = resource.getrusage(resource.RUSAGE_CHILDREN)
verify_cpu = (after.ru_utime + after.ru_stime) - (usage.ru_utime + usage.ru_stime)
print(wall, usage.ru_utime + usage.ru_stime, verify, max(codes), verify_cpu)
PY
    rm -rf "$work/curl"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_workers small
# Rounds alternate the two clients, so a busy moment of the machine hits both alike.
: > "$work/workers.rounds"; : > "$work/curl.rounds"
for round in $(seq "$rounds"); do
    run_workers big
    echo "$(field download_seconds "$work/big.out") $(field download_cpu_seconds "$work/big.out") $(field verify_seconds "$work/big.out")" >> "$work/workers.rounds"
    run_curl >> "$work/curl.rounds"
done
column_median() { awk -v c="$1" '{ print $c }' "$2" | median; }
workers_seconds=$(column_median 1 "$work/workers.rounds")
workers_cpu=$(column_median 2 "$work/workers.rounds")
verify_seconds=$(column_median 3 "$work/workers.rounds")
curl_seconds=$(column_median 1 "$work/curl.rounds")
curl_cpu=$(column_median 2 "$work/curl.rounds")
curl_verify=$(column_median 3 "$work/curl.rounds")
curl_verify_cpu=$(column_median 5 "$work/curl.rounds")
reread_seconds=$(field reread_verify_seconds "$work/big.out")
bytes=$(field bytes "$work/big.out")

echo "files:                      3 x ${size_mb} MiB over http on loopback (lighttpd${rate_kbps:+, $rate_kbps KiB/s per connection}), median of $rounds rounds"
echo "load average at the end:    $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
echo "workers rounds (wall, cpu, verify s): $(tr '\n' ';' < "$work/workers.rounds")"
echo "curl rounds (wall, cpu, md5sum s, rc, md5sum cpu): $(tr '\n' ';' < "$work/curl.rounds")"
printf 'workers download:           %.3f s (%.0f MiB/s), %.2f CPU s including the streamed MD5\n' "$workers_seconds" "$(calc "$bytes / 1048576 / $workers_seconds")" "$workers_cpu"
printf 'curl download:              %.3f s (%.0f MiB/s), %.2f CPU s\n' "$curl_seconds" "$(calc "$bytes / 1048576 / $curl_seconds")" "$curl_cpu"
printf 'throughput ratio:           %.3f of curl (goal >= 0.9)\n' "$(calc "$curl_seconds / $workers_seconds")"
printf 'download+verify ratio:      %.3f of curl followed by md5sum (%.3f s + %.3f s)\n' "$(calc "($curl_seconds + $curl_verify) / ($workers_seconds + $verify_seconds)")" "$curl_seconds" "$curl_verify"
printf 'CPU per byte ratio:         %.3f of curl plus md5sum (%.2f CPU s against %.2f + %.2f CPU s; goal <= 1.1)\n' "$(calc "$workers_cpu / ($curl_cpu + $curl_verify_cpu)")" "$workers_cpu" "$curl_cpu" "$curl_verify_cpu"
echo   "peak memory (VmHWM):        $(field peak_rss_kib "$work/small.out") KiB with 3 x ${small_mb} MiB, $(field peak_rss_kib "$work/big.out") KiB with 3 x ${size_mb} MiB"
printf 'verification:               %.6f s = %.4f%% of download time (goal < 10%%)\n' "$verify_seconds" "$(calc "100 * $verify_seconds / $workers_seconds")"
printf 'verification by re-reading: %.3f s = %.1f%% of download time (without the streamed digest)\n' "$reread_seconds" "$(calc "100 * $reread_seconds / $workers_seconds")"
echo   "failed downloads:           $(field failed_downloads "$work/big.out"), digest mismatches: $(field digest_mismatches "$work/big.out")"
