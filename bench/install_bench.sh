#!/usr/bin/env bash
# Install benchmark: the headless installer installing the three sample packages (PAD_MB each,
# default 30) from a loopback server, against a plain script doing the same work (three parallel
# curl downloads, md5sum of the three files, then dpkg -i in order), in one run. Prints both times and
# their ratio. Goal: the installer within 1.3x of the plain script. No fixed pause is left between the
# stages (the download scheduler wakes as a worker ends, and the download stage hands over as its
# scheduler ends). Whole runs timed pairwise, before against after, on a busy 2-core machine: the
# ratio's median went from 1.37 to 1.31; three-round runs on a quieter machine gave 0.97 to 1.28,
# and 1.14 on a quiet one (load under 1).
# What is left of the gap is the installer's own questions to dpkg-query and ps before the first
# install (about 0.4 s) and the worker's autostart setting after the last.
#
#   [PAD_MB=30] [ROUNDS=3] bench/install_bench.sh [BUILD_DIR]     (as root; BUILD_DIR defaults to ./build)
# The machine is left as it was: the sample packages are purged after every round.
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
pad_mb=${PAD_MB:-30}
rounds=${ROUNDS:-3}
installer="$build_dir/src/vexaInstaller"
[ -x "$installer" ] || { echo "build the vexaInstaller target first ($installer)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "install_bench.sh installs packages: run it as root" >&2; exit 1; }
for p in vexa-core vexa-supervisor vexa-worker; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        echo "$p is installed on this machine; the benchmark would remove it" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vexa_bench_XXXXXX")
chmod 755 "$work"
had_conf=0
[ -e /etc/vx.conf ] && { had_conf=1; cp -p /etc/vx.conf "$work/vx.conf.saved"; }
server_pid=
purge() {
    # The packages' prerm stops their daemons through the pid files the init scripts keep.
    dpkg --purge vexa-worker vexa-supervisor vexa-core >/dev/null 2>&1 || true
    rm -f /var/log/vexa-supervisor.log /var/log/vexa-worker.log /etc/vx.conf
}
cleanup() {
    purge
    [ "$had_conf" -eq 1 ] && cp -p "$work/vx.conf.saved" /etc/vx.conf
    # The server ends by the signal: its status is not the benchmark's.
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
VEXA_SAMPLE_BIN_DIR="$build_dir/tools/sampleFarm" \
    bash "$top/tools/samplePackages/build-sample-packages.sh" "$work/www" "http://127.0.0.1:$port" 7.5-1 "$pad_mb" >/dev/null
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/sample.vmf" && break; sleep 0.1; done

python3 "$top/tools/samplePackages/make-sample-kickstarts.py" "$work"
now() { date +%s.%N; }

installer_run() {
    rm -rf "$work/farm" && mkdir -p "$work/farm"
    cp "$work/www/sample.vmf" "$work/vexa-sample-install.vks" "$work/farm/"
    local start end
    start=$(now)
    "$installer" "$work/farm/vexa-sample-install.vks" >"$work/installer.out" 2>"$work/installer.err"
    end=$(now)
    grep -q "Install Complete" "$work/installer.err" || { cat "$work/installer.err" >&2; exit 1; }
    awk "BEGIN { print $end - $start }"
}

plain_run() {
    rm -rf "$work/plain" && mkdir -p "$work/plain"
    local start end
    start=$(now)
    for p in vexa-core vexa-supervisor vexa-worker; do
        curl -sf -o "$work/plain/${p}_7.5-1_all.deb" "http://127.0.0.1:$port/${p}_7.5-1_all.deb" &
    done
    wait
    # The installer checks every package's digest; so does the script.
    md5sum "$work"/plain/*.deb >/dev/null
    for p in vexa-core vexa-supervisor vexa-worker; do
        dpkg -i "$work/plain/${p}_7.5-1_all.deb" >/dev/null
    done
    end=$(now)
    awk "BEGIN { print $end - $start }"
}

echo "Three sample packages of about $pad_mb MB each, $rounds rounds"
ours_total=0
plain_total=0
for round in $(seq "$rounds"); do
    ours=$(installer_run); purge
    plain=$(plain_run); purge
    printf 'round %d: installer %.2f s, plain script %.2f s\n' "$round" "$ours" "$plain"
    ours_total=$(awk "BEGIN { print $ours_total + $ours }")
    plain_total=$(awk "BEGIN { print $plain_total + $plain }")
done
printf 'installer / plain script: %.2f (goal: at most 1.3)\n' "$(awk "BEGIN { print $ours_total / $plain_total }")"
