# Helpers of the sample farm's end-to-end tests, sourced with SOURCE_DIR and BUILD_DIR in $src and
# $build: throwaway test hosts (tools/testHost) on a test network of their own, the sample packages
# served from the machine's address on that network, and the real headless installer run inside
# the hosts. The machine itself only serves files; machine_unchanged checks that nothing of the farm
# landed on it.

host_tool="$src/tools/testHost/vexa-test-host"
installer="$build/src/vexaInstaller"
farm_packages=(vexa-core vexa-supervisor vexa-worker)
farm_server=
farm_tmp=

skip() { echo "end-to-end test skipped: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# What the farm could leave on the machine: package states and the files its packages write.
machine_state() {
    for p in "${farm_packages[@]}"; do
        echo "$p $(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || echo absent)"
    done
    for f in /etc/vx.conf /etc/vexa/farm.key /etc/init.d/supervisor /etc/init.d/worker \
        /var/run/vexa-supervisor.pid /var/run/vexa-worker.pid /var/lib/vexa-core.created; do
        if [ -e "$f" ]; then echo "$f $(md5sum <"$f")"; else echo "$f absent"; fi
    done
    getent group vexa-admin || echo "no group vexa-admin"
}

# Starts the tests' hosts' world: needs root and the built installer, daemons and core.
farm_begin() {
    [ "$(id -u)" -eq 0 ] || skip "it needs root (test hosts)"
    [ -x "$installer" ] || fail "missing $installer (build the project first)"
    farm_tmp=$(mktemp -d "${TMPDIR:-/tmp}/vexa_farm_hosts_XXXXXX")
    machine_state >"$farm_tmp/machine-before"
    trap farm_end EXIT
}

farm_end() {
    local status=$?
    set +e
    # start_host runs in a command substitution, so the names it started are kept in a file.
    [ -s "$farm_tmp/hosts" ] && xargs "$host_tool" stop <"$farm_tmp/hosts"
    [ -n "$farm_server" ] && kill "$farm_server" 2>/dev/null && wait "$farm_server" 2>/dev/null
    if [ -n "$farm_tmp" ]; then
        machine_state >"$farm_tmp/machine-after"
        if ! diff "$farm_tmp/machine-before" "$farm_tmp/machine-after" >&2; then
            echo "FAIL: the machine itself changed (above)" >&2
            status=1
        fi
        rm -rf "$farm_tmp"
    fi
    exit "$status"
}

# start_host NAME NETWORK: starts a host that ends with this script; prints its address.
# A host starts as a copy of this machine: fresh-machine.sh takes away the sample farm it may hold.
start_host() {
    "$host_tool" start --network "$2" --hostname "$1" --owner $$ \
        --setup "$(dirname "$host_tool")/fresh-machine.sh" "$1" || fail "cannot start host $1"
    echo "$1" >>"$farm_tmp/hosts"
}

in_host() {  # NAME COMMAND...
    local name=$1; shift
    "$host_tool" exec --cd / "$name" -- "$@"
}

# The machine's own address on the test network of host NAME (198.18.x.1).
machine_address() {
    "$host_tool" address --machine "$1"
}

# serve_packages ADDRESS: builds the sample packages for http://ADDRESS:PORT and serves them there;
# sets farm_url.
serve_packages() {
    local address=$1 port
    port=$(python3 -c 'import socket, sys; s = socket.socket(); s.bind((sys.argv[1], 0)); print(s.getsockname()[1])' "$address")
    farm_url="http://$address:$port"
    VEXA_SAMPLE_BIN_DIR="$build/tools/sampleFarm" VEXA_CORE_LIB="$build/src/$(cat "$build/vxcore-file-name.txt")" \
        bash "$src/tools/samplePackages/build-sample-packages.sh" "$farm_tmp/server" "$farm_url" >/dev/null
    python3 -m http.server "$port" --bind "$address" --directory "$farm_tmp/server" >"$farm_tmp/http.log" 2>&1 &
    farm_server=$!
    for _ in $(seq 100); do curl -sf -o /dev/null "$farm_url/sample.vmf" && return 0; sleep 0.1; done
    fail "the package server at $farm_url does not answer"
}

# put_file NAME PATH MODE [GROUP] < CONTENT: writes a file inside a host (owner root).
put_file() {
    in_host "$1" install -D -m "$3" -o root -g "${4:-root}" /dev/stdin "$2"
}

# install_farm NAME GROUP SUPERVISOR COMPONENTS [INSTALLER]: the headless installer installs the
# sample farm in host NAME from the served manifest; its output and JSON report go to
# $farm_tmp/NAME-install.{log,json}. Prints the installer's exit status.
install_farm() {
    local name=$1 group=$2 supervisor=$3 components=$4 program=${5:-$installer} status=0
    in_host "$name" mkdir -p /var/tmp/farm
    in_host "$name" curl -sf -o /var/tmp/farm/sample.vmf "$farm_url/sample.vmf" || fail "$name cannot fetch the manifest"
    in_host "$name" "$program" --write-kickstart /var/tmp/farm/farm.vks "install_components=$components" \
        manifest_file_path=/var/tmp/farm/sample.vmf selected_manifest_os_key=Debian-12-amd64 \
        "selected_component_group=$group" "vx_supervisor=$supervisor" vx_domain=sample.farm worker_mode=service \
        >/dev/null || fail "$name: cannot write the kickstart"
    in_host "$name" "$program" --nogui -q --report-json /var/tmp/farm/install.json /var/tmp/farm/farm.vks \
        >"$farm_tmp/$name-install.log" 2>&1 || status=$?
    in_host "$name" cat /var/tmp/farm/install.json >"$farm_tmp/$name-install.json" 2>/dev/null || true
    echo "$status"
}

# self_test NAME: the installer's self-test in host NAME; its report goes to $farm_tmp/NAME-self.json,
# its table to $farm_tmp/NAME-self.log. Prints its exit status.
self_test() {
    local status=0
    in_host "$1" "$installer" --self-test --self-test-timeout=30 --report-json /var/tmp/farm/self.json \
        >"$farm_tmp/$1-self.log" 2>&1 || status=$?
    in_host "$1" cat /var/tmp/farm/self.json >"$farm_tmp/$1-self.json"
    echo "$status"
}

# row NAME CHECK: "result detail" of one self-test row of host NAME's last self-test.
row() {
    python3 - "$farm_tmp/$1-self.json" "$2" <<'PY'
import json, sys
rows = {r["check"]: r for r in json.load(open(sys.argv[1])).get("self_test", [])}
r = rows.get(sys.argv[2])
print("%s %s" % (r["result"], r["detail"]) if r else "missing")
PY
}

# expect_row NAME CHECK RESULT: fails, showing the table, unless the row has that result.
expect_row() {
    local got
    got=$(row "$1" "$2")
    [ "${got%% *}" = "$3" ] || { cat "$farm_tmp/$1-self.log" >&2; fail "$1: '$2' is '$got', expected $3"; }
}
