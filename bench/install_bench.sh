#!/usr/bin/env bash
# Install benchmark: the headless installer installing the three sample packages (PAD_MB each,
# default 30) from a loopback server, against two peers doing the same work in the same round:
#   - a plain script: three parallel curl downloads, md5sum of the three files, then dpkg -i in order;
#   - apt-get install of the three packages from a local flat repository served by the same server
#     (its package lists are read once before the rounds, so a round times download, check and
#     install, as the installer's does).
# Prints each round's three times and the two ratios of the totals. Goals: the installer within
# 1.05x of the plain script; the apt-get figure is there for scale.
# Everything happens in a throwaway test host (the script runs itself in one), so the machine's
# packages, /etc and services are never touched.
#
#   [PAD_MB=30] [ROUNDS=3] bench/install_bench.sh [BUILD_DIR]     (as root; BUILD_DIR defaults to ./build)
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
installer="$build_dir/src/vexaInstaller"
[ -x "$installer" ] || { echo "build the vexaInstaller target first ($installer)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "install_bench.sh needs root for its test host" >&2; exit 1; }
if [ -z "${VEXA_INSTALL_BENCH_IN_HOST:-}" ]; then
    exec "$top/tools/testHost/vexa-test-host" run --setup "$top/tools/testHost/fresh-machine.sh" -- \
        env VEXA_INSTALL_BENCH_IN_HOST=1 PAD_MB="${PAD_MB:-30}" ROUNDS="${ROUNDS:-3}" \
        bash "$0" "$build_dir"
fi

pad_mb=${PAD_MB:-30}
rounds=${ROUNDS:-3}
work=$(mktemp -d /tmp/vexa_bench_XXXXXX)
chmod 755 "$work"
purge() {
    # The packages' prerm stops their daemons through the pid files the init scripts keep.
    dpkg --purge vexa-worker vexa-supervisor vexa-core >/dev/null 2>&1 || true
    rm -f /var/log/vexa-supervisor.log /var/log/vexa-worker.log /etc/vx.conf
}
trap purge EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
VEXA_SAMPLE_BIN_DIR="$build_dir/tools/sampleFarm" \
    bash "$top/tools/samplePackages/build-sample-packages.sh" "$work/www" "http://127.0.0.1:$port" 7.5-1 "$pad_mb" >/dev/null
(cd "$work/www" && dpkg-scanpackages --multiversion . /dev/null 2>/dev/null >Packages)
# The host ends with the script, and the server with it.
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/sample.vmf" && break; sleep 0.1; done

# apt-get sees only the local repository: the host has no route to any other.
echo "deb [trusted=yes] http://127.0.0.1:$port/ ./" >"$work/sources.list"
apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/none"
             -o "Dir::State::Lists=$work/lists" -o "Dir::Cache::Archives=$work/archives" -qq)
mkdir -p "$work/lists/partial" "$work/archives/partial"
apt-get "${apt_options[@]}" update >/dev/null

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

apt_run() {
    rm -f "$work"/archives/*.deb
    local start end
    start=$(now)
    DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" install -y \
        vexa-core vexa-supervisor vexa-worker >/dev/null 2>"$work/apt.err" || { cat "$work/apt.err" >&2; exit 1; }
    end=$(now)
    awk "BEGIN { print $end - $start }"
}

echo "Three sample packages of about $pad_mb MB each, $rounds rounds"
ours_total=0
plain_total=0
apt_total=0
for round in $(seq "$rounds"); do
    ours=$(installer_run); purge
    plain=$(plain_run); purge
    apt=$(apt_run); purge
    printf 'round %d: installer %.2f s, plain script %.2f s, apt-get %.2f s\n' "$round" "$ours" "$plain" "$apt"
    ours_total=$(awk "BEGIN { print $ours_total + $ours }")
    plain_total=$(awk "BEGIN { print $plain_total + $plain }")
    apt_total=$(awk "BEGIN { print $apt_total + $apt }")
done
printf 'installer / plain script: %.2f (goal: at most 1.05)\n' "$(awk "BEGIN { print $ours_total / $plain_total }")"
printf 'installer / apt-get: %.2f\n' "$(awk "BEGIN { print $ours_total / $apt_total }")"
