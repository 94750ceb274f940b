#!/usr/bin/env bash
# The test host tool on this machine: what a host changes (a package, a file in /etc, a daemon, an
# account) is gone from the machine when the host ends, also when the tool was killed; hosts on one
# network reach each other and nothing beyond their bridge; a host ends with its owner; the network
# range avoids what the machine uses; statuses pass through.
#
#   testHostTest.sh
set -euo pipefail
tool="$(cd "$(dirname "$0")/.." && pwd)/vexa-test-host"

skip() { echo "test host tests skipped: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "they need root"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/vexa_host_test_XXXXXX")
marker="vexa-host-test-$$"
# Other hosts may run beside this test (ctest -j): it touches and checks only its own.
owner=
cleanup() {
    [ -z "$owner" ] || kill "$owner" 2>/dev/null || true
    for host in "$marker-a" "$marker-b" "$marker-owned"; do "$tool" stop "$host" >/dev/null 2>&1 || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT

# A package of our own, so that its name is not on the machine.
mkdir -p "$tmp/pkg/DEBIAN" "$tmp/pkg/usr/share/$marker"
cat >"$tmp/pkg/DEBIAN/control" <<CONTROL
Package: $marker
Version: 1.0
Architecture: all
Maintainer: test <test@localhost>
Description: a package that exists only inside a test host
CONTROL
echo data >"$tmp/pkg/usr/share/$marker/file"
dpkg-deb --root-owner-group --build "$tmp/pkg" "$tmp/$marker.deb" >/dev/null

# Inside the host: everything a machine-changing test does, checked to have happened there.
cat >"$tmp/change.sh" <<SCRIPT
set -e
dpkg -i "$tmp/$marker.deb" >/dev/null
dpkg-query -W -f='\${Status}' "$marker" | grep -q "install ok installed"
echo changed >/etc/$marker.conf
useradd --system --no-create-home "$marker"
getent passwd "$marker" >/dev/null
setsid bash -c 'exec -a $marker-daemon sleep 600' </dev/null >/dev/null 2>&1 &
sleep 0.2
pgrep -f "$marker-daemon" >/dev/null
touch "$tmp/changed-inside"
SCRIPT

machine_is_untouched() {  # WHAT
    ! dpkg-query -W "$marker" >/dev/null 2>&1 || fail "$1: the package is installed on the machine"
    [ ! -e "/etc/$marker.conf" ] || fail "$1: /etc/$marker.conf is on the machine"
    ! getent passwd "$marker" >/dev/null || fail "$1: the account is on the machine"
    ! pgrep -f "$marker-daemon" >/dev/null || fail "$1: the daemon still runs"
    [ ! -e "$tmp/changed-inside" ] || fail "$1: a file the host wrote is on the machine"
}

echo "== a host's changes are gone when it ends"
"$tool" run -- bash "$tmp/change.sh" || fail "the changes inside the host failed"
machine_is_untouched "after run"

echo "== ... also when the tool is killed while the host runs"
"$tool" run -- bash -c "bash $tmp/change.sh && sleep 600" &
runner=$!
killed_host() { "$tool" list | cut -f1 | grep "^vexa-test-$runner-" || true; }
for _ in $(seq 100); do
    host=$(killed_host)
    [ -n "$host" ] && "$tool" exec "$host" -- test -e "$tmp/changed-inside" 2>/dev/null && break
    sleep 0.1
done
"$tool" exec "$host" -- test -e "/etc/$marker.conf" || fail "the killed host never made its changes"
kill -KILL "$runner"
wait "$runner" 2>/dev/null || true
for _ in $(seq 50); do [ -z "$(killed_host)" ] && ! pgrep -f "$marker-daemon" >/dev/null && break; sleep 0.1; done
machine_is_untouched "after the tool was killed"
[ -z "$(ls /run/vexa-test-host | grep "vexa-test-$runner-" || true)" ] || fail "state left behind: $(ls /run/vexa-test-host)"

echo "== the command's status is the run's"
status=0; "$tool" run -- sh -c 'exit 7' || status=$?
[ "$status" -eq 7 ] || fail "run ended with $status for a command that exited 7"
status=0; "$tool" run -- sh -c 'kill -TERM $$' || status=$?
[ "$status" -eq 143 ] || fail "run ended with $status for a command killed by SIGTERM"

echo "== hosts on one network reach each other, and nothing beyond the bridge"
network="test$$"
# The links this network made on the machine: the bridge and each host's end of its veth.
state_value() { /usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$@"; }
a=$("$tool" start --network "$network" --owner $$ "$marker-a")
b=$("$tool" start --network "$network" --owner $$ "$marker-b")
[ "$a" != "$b" ] || fail "two hosts share the address $a"
"$tool" exec "$marker-a" -- sh -c "cd $tmp && exec python3 -m http.server 8000 --bind $a >/dev/null 2>&1" &
for _ in $(seq 50); do
    "$tool" exec "$marker-b" -- curl -sf -m 1 -o /dev/null "http://$a:8000/" && break
    sleep 0.1
done
"$tool" exec "$marker-b" -- curl -sf -m 2 -o /dev/null "http://$a:8000/$marker.deb" || fail "$marker-b cannot reach $a"
[ "$("$tool" exec "$marker-b" -- hostname)" = "$marker-b" ] || fail "the host does not carry its own name"
routes=$("$tool" exec "$marker-b" -- ip -4 route show)
[ "$(echo "$routes" | wc -l)" -eq 1 ] && ! grep -q default <<<"$routes" || fail "the host has routes beyond its bridge: $routes"
links=("$(state_value "/run/vexa-test-host/network-$network.json" bridge)")
for host in "$marker-a" "$marker-b"; do links+=("$(state_value "/run/vexa-test-host/host-$host.json" veth)"); done
"$tool" stop "$marker-a" "$marker-b"
for link in "${links[@]}"; do
    ! ip link show dev "$link" >/dev/null 2>&1 || fail "$link is left on the machine after stop"
done

echo "== a started host ends with its owner"
sleep 600 &
owner=$!
"$tool" start --owner "$owner" "$marker-owned" >/dev/null
owned_runs() { "$tool" list | grep -c "^$marker-owned" || true; }
[ "$(owned_runs)" -eq 1 ] || fail "the owned host did not start"
kill "$owner"
for _ in $(seq 50); do [ "$(owned_runs)" -eq 0 ] && break; sleep 0.1; done
[ "$(owned_runs)" -eq 0 ] || fail "the host outlived its owner"

echo "== the network's range avoids what the machine already uses"
# In a host of its own (nested), so the address taken for the test is not the machine's.
"$tool" run -- bash -c "
    set -e
    ip link add busy0 type bridge
    ip addr add 198.18.0.9/24 dev busy0
    ip link set busy0 up
    address=\$('$tool' start --network inner --owner \$\$ inner)
    case \$address in 198.18.0.*) echo \"took \$address beside the machine's 198.18.0.9/24\" >&2; exit 1 ;; esac
    '$tool' stop inner
" || fail "a network was laid over an address range the machine uses"
echo PASS
