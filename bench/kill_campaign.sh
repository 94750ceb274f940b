#!/usr/bin/env bash
# Kill campaign: does a re-run repair what a killed run left? Each round, in a throwaway test host
# of its own, starts the headless install of the sample farm (or an upgrade of it), SIGKILLs it at a
# random moment, re-runs the same command to its end and checks the farm: status 0, every package
# of the manifest installed at its version, `dpkg --audit` silent, `apt-get check` passing, vx.conf
# whole with the kickstart's settings, both services running. See kill_campaign_round.sh for the
# scenarios and the two kinds of kill.
#
# First BASELINE unkilled runs of each scenario (PARALLEL at a time, as the rounds run) give the
# run's duration; a round's kill moment is uniform within that scenario's mean. Rounds alternate
# install and upgrade, and every other pair of rounds kills the installer alone instead of its
# process group. Prints one line per round and a summary; exits 1 when any round (or baseline run)
# is unsound, 77 when not root (test hosts need it).
#
#   [KILLS=50] [PARALLEL=8] [BASELINE=2] [SEED=1] [PAD_MB=1] [LOG_DIR=DIR] \
#       bench/kill_campaign.sh [BUILD_DIR]          (as root; BUILD_DIR defaults to ./build)
#
# BUILD_DIR may be another checkout's build: its vexaInstaller and sample daemons are what is
# measured. Each round's installer output, package states, vx.conf and daemon logs go to LOG_DIR
# (default: a new folder under /tmp, kept and printed only when a round was unsound).
set -euo pipefail

build_dir=$(cd "${1:-build}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
installer="$build_dir/src/vexaInstaller"
kills=${KILLS:-50}
parallel=${PARALLEL:-8}
baseline=${BASELINE:-2}
seed=${SEED:-1}
pad_mb=${PAD_MB:-1}
[ "$(id -u)" -eq 0 ] || { echo "kill_campaign.sh needs root for its test hosts" >&2; exit 77; }
[ -x "$installer" ] || { echo "build the vexaInstaller target first ($installer)" >&2; exit 1; }

# machine_state (what the farm could leave on the machine) tells at the end that every round stayed
# in its host.
# shellcheck disable=SC2034 # the helpers read src and build
src=$top build=$build_dir
# shellcheck source-path=SCRIPTDIR source=../tools/samplePackages/tests/farm-hosts.sh
. "$top/tools/samplePackages/tests/farm-hosts.sh"
work=$(mktemp -d /tmp/vexa_kill_campaign_XXXXXX)
chmod 755 "$work"
log_dir=${LOG_DIR:-$work/logs}
mkdir -p "$log_dir"
machine_state >"$work/machine-before"
unsound=0
finish() {
    local status=$?
    if [ -n "${LOG_DIR:-}" ] || [ "$status" -eq 0 ]; then
        rm -rf "$work"
    else
        rm -rf "$work/www" "$work/kickstarts"
    fi
    [ -d "$log_dir" ] && echo "logs: $log_dir"
    exit "$status"
}
trap finish EXIT

# Two package sets: A is what the upgrade starts from, B what both scenarios end at.
echo 7.4-2 >"$work/version-a"
echo 7.5-1 >"$work/version-b"
echo 18480 >"$work/port"
for version in 7.4-2 7.5-1; do
    VEXA_SAMPLE_BIN_DIR="$build_dir/tools/sampleFarm" bash "$top/tools/samplePackages/build-sample-packages.sh" \
        "$work/www/$version" "http://127.0.0.1:$(cat "$work/port")/$version" "$version" "$pad_mb" >/dev/null
done
python3 "$top/tools/samplePackages/make-sample-kickstarts.py" "$(mkdir -p "$work/kickstarts" && echo "$work/kickstarts")"
# The settings the farm kickstart gives vx.conf, and the one the core package adds. The upgrade
# starts from a farm installed with them and must keep them all (removing vexa-core takes vx.conf
# away; the installer puts the settings back into the reinstalled package's file).
printf '%s\n' "farm_key_file = /etc/vexa/farm.key" "vx_domain = sample.farm" "vx_supervisor = localhost" |
    tee "$work/expected-upgrade.conf" >"$work/expected-install.conf"

# round NAME SCENARIO KIND KILL_AT: one round in a host of its own; its line goes to NAME.line.
round() {
    local name=$1
    "$top/tools/testHost/vexa-test-host" run --bind "$work" --bind "$log_dir" --setup "$top/tools/testHost/fresh-machine.sh" -- \
        bash "$top/bench/kill_campaign_round.sh" "$work" "$installer" "$2" "$3" "$4" "$log_dir/$name" \
        >"$log_dir/$name.line" 2>"$log_dir/$name.err" ||
        printf '0\t-\t-\t-\tunsound\tthe round itself failed (%s.err)\n' "$name" >"$log_dir/$name.line"
}

# Runs the queued rounds ("NAME SCENARIO KIND KILL_AT" lines on stdin), PARALLEL at a time.
run_rounds() {
    local name scenario kind kill_at running=0
    while read -r name scenario kind kill_at; do
        if [ "$running" -ge "$parallel" ]; then wait -n; running=$((running - 1)); fi
        round "$name" "$scenario" "$kind" "$kill_at" &
        running=$((running + 1))
    done
    wait
}

field() { cut -f"$2" "$log_dir/$1.line"; }

echo "== Unkilled runs: $baseline per scenario, $parallel at a time"
for i in $(seq "$baseline"); do
    echo "baseline-install-$i install none 0"
    echo "baseline-upgrade-$i upgrade none 0"
done | run_rounds
declare -A duration
for scenario in install upgrade; do
    total=0
    for i in $(seq "$baseline"); do
        name=baseline-$scenario-$i
        reasons=$(field "$name" 6)
        verdict=sound
        [ -z "$reasons" ] || { verdict=unsound; unsound=$((unsound + 1)); }
        printf '%s %d: %.2f s, status %s, %s%s\n' "$scenario" "$i" "$(field "$name" 1)" "$(field "$name" 4)" \
            "$verdict" "${reasons:+ ($reasons)}"
        total=$(awk "BEGIN { print $total + $(field "$name" 1) }")
    done
    duration[$scenario]=$(awk "BEGIN { print $total / $baseline }")
    printf '%s: an unkilled run takes %.2f s\n' "$scenario" "${duration[$scenario]}"
done

echo "== $kills kills, $parallel at a time (seed $seed)"
for i in $(seq "$kills"); do
    if [ $((i % 2)) -eq 1 ]; then scenario=install; else scenario=upgrade; fi
    if [ $(((i - 1) / 2 % 2)) -eq 0 ]; then kind=group; else kind=installer; fi
    kill_at=$(awk "BEGIN { srand($seed * 100003 + $i); printf \"%.3f\", rand() * ${duration[$scenario]} }")
    echo "$(printf 'round-%03d' "$i") $scenario $kind $kill_at"
done >"$work/rounds"
run_rounds <"$work/rounds"

declare -A rounds_of sound_of
: >"$work/unsound"
while read -r name scenario kind kill_at; do
    IFS=$'\t' read -r _ hit left status verdict reasons <"$log_dir/$name.line"
    printf '%s %-7s kill of the %-9s at %5.2f s (%s): left %s; re-run status %s; %s%s\n' \
        "$name" "$scenario" "$kind" "$kill_at" "$hit" "$left" "$status" "$verdict" "${reasons:+ ($reasons)}"
    rounds_of[$scenario]=$((${rounds_of[$scenario]:-0} + 1))
    rounds_of[$scenario-$kind]=$((${rounds_of[$scenario-$kind]:-0} + 1))
    if [ "$verdict" = sound ]; then
        sound_of[$scenario]=$((${sound_of[$scenario]:-0} + 1))
        sound_of[$scenario-$kind]=$((${sound_of[$scenario-$kind]:-0} + 1))
    else
        unsound=$((unsound + 1))
        printf '%s\t%s\t%s\n' "$scenario" "$status" "$reasons" >>"$work/unsound"
    fi
done <"$work/rounds"

echo "== Summary"
for scenario in install upgrade; do
    printf '%s: %d/%d re-runs sound (process group kills %d/%d, installer-only kills %d/%d)\n' "$scenario" \
        "${sound_of[$scenario]:-0}" "${rounds_of[$scenario]:-0}" \
        "${sound_of[$scenario-group]:-0}" "${rounds_of[$scenario-group]:-0}" \
        "${sound_of[$scenario-installer]:-0}" "${rounds_of[$scenario-installer]:-0}"
done
if [ -s "$work/unsound" ]; then
    # How the unsound ones went wrong, by kind of harm (a round may show several), then every reason.
    awk -F'\t' '
        function count(kind) { harm[$1 "\t" kind]++ }
        { rounds[$1]++; if ($2 == "0") zero[$1]++
          if ($3 ~ /(^|; )vexa-[a-z]+ [a-z][A-Z]|dpkg --audit names/) count("a package left half done")
          if ($3 ~ /(^|; )vexa-[a-z]+ absent/) count("a package missing")
          if ($3 ~ /(^|; )vexa-[a-z]+ ii /) count("a package at another version")
          if ($3 ~ /vx\.conf/) count("vx.conf missing or not whole")
          if ($3 ~ /not running|no \/etc\/init\.d/) count("a service not running")
          if ($3 ~ /apt-get check/) count("apt-get check failing") }
        END { split("install upgrade", scenarios, " ")
              for (i = 1; i <= 2; i++) {
                  s = scenarios[i]; if (!(s in rounds)) continue
                  printf "%s: %d unsound, %d of them with re-run status 0\n", s, rounds[s], zero[s]
                  for (k in harm) { split(k, part, "\t"); if (part[1] == s) printf "  %s: %d\n", part[2], harm[k] } } }
    ' "$work/unsound"
    echo "Every reason (rounds):"
    cut -f1,3 "$work/unsound" | awk -F'\t' '{ n = split($2, r, "; "); for (i = 1; i <= n; i++) print $1 ": " r[i] }' |
        sort | uniq -c | sort -rn | sed 's/^ */  /'
fi
machine_state >"$work/machine-after"
diff "$work/machine-before" "$work/machine-after" >&2 || { echo "FAIL: the machine itself changed (above)" >&2; exit 1; }
[ "$unsound" -eq 0 ]
