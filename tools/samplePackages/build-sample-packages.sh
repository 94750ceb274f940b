#!/usr/bin/env bash
# Builds the sample farm's component packages (vexa-core, vexa-supervisor, vexa-worker) as .deb files
# and a manifest that lists them with their MD5 digests.
#
#   build-sample-packages.sh OUT_DIR BASE_URL [VERSION] [PAD_MB]
#
# OUT_DIR/*.deb        the packages (serve this folder at BASE_URL)
# OUT_DIR/sample.vmf   the manifest (OS keys Debian-12-amd64 and Ubuntu-22.04-amd64)
# OUT_DIR/downloads/pub/manifests/vexa-VERSION.vmf
#                      the same manifest in the manifest repository; served by python's http.server,
#                      the folder's listing is what the wizard's manifest page reads (with the
#                      installer's download host set to BASE_URL)
#
# The supervisor and worker packages carry the sample farm daemons and init scripts that start them;
# PAD_MB adds a payload of that many MB to each package (benchmarks use tens of MB).
#
# With VEXA_SAMPLE_INSTALLER_VERSION (e.g. 5.0-1) OUT_DIR also holds an installer download area with
# that newer installer (make-installer-download-area.sh; VEXA_SAMPLE_INSTALLER_KEY signs it).
set -euo pipefail

out=${1:?output directory}
base_url=${2:?base URL the packages are served from}
version=${3:-7.5-1}
pad_mb=${4:-0}

here=$(cd "$(dirname "$0")" && pwd)
bin_dir=${VEXA_SAMPLE_BIN_DIR:-$here/../../build/tools/sampleFarm}
core_lib=${VEXA_CORE_LIB:-}
for daemon in vexa-sample-supervisor vexa-sample-worker; do
    [ -x "$bin_dir/$daemon" ] || { echo "missing $bin_dir/$daemon (build the project first)" >&2; exit 1; }
done

mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/vexa_pkg_XXXXXX")
trap 'rm -rf "$work"' EXIT

# One init script serves both daemons; the service name is the component without "vexa-". The
# daemon's own arguments are script text written here; every value read from vx.conf reaches the
# daemon as one argument of its own ("--name=value", so a value cannot pass for an option), and no
# shell reads a value again.
write_init_script() {  # service daemon daemon-arguments
    local service=$1 daemon=$2 args=$3
    cat <<SCRIPT
#!/bin/sh
### BEGIN INIT INFO
# Provides:          $service
# Required-Start:    \$local_fs \$network
# Required-Stop:     \$local_fs \$network
# Default-Start:     2 3 4 5
# Default-Stop:      0 1 6
# Short-Description: Vexa sample $service
### END INIT INFO
DAEMON=/opt/vexa/bin/$daemon
PIDFILE=/var/run/vexa-$service.pid
LOGFILE=/var/log/vexa-$service.log
# The farm settings the installer writes into vx.conf; vx_listen_address (default 127.0.0.1) is
# the address the daemon listens on, vx_report_address the one it gives the farm (default: the
# listen address).
setting() { sed -n "s/^[[:space:]]*\$1[[:space:]]*=[[:space:]]*//p" /etc/vx.conf 2>/dev/null | tail -n 1; }
SUPERVISOR=\$(setting vx_supervisor)
DOMAIN=\$(setting vx_domain)
KEYFILE=\$(setting farm_key_file)
LISTEN=\$(setting vx_listen_address)
REPORT=\$(setting vx_report_address)
# Processes are matched by pid file and program (--exec), so a stale pid file whose number another
# process took is neither taken for the daemon nor sent its signals.
case "\$1" in
  start)
    start-stop-daemon --start --quiet --oknodo --background --make-pidfile --pidfile "\$PIDFILE" \\
        --exec "\$DAEMON" -- --logfile="\$LOGFILE" --key-file="\${KEYFILE:-/etc/vexa/farm.key}" \\
        --listen="\${LISTEN:-127.0.0.1}" --address="\$REPORT" $args
    ;;
  stop)
    start-stop-daemon --stop --quiet --oknodo --retry 5 --pidfile "\$PIDFILE" --exec "\$DAEMON" || exit
    rm -f "\$PIDFILE"
    ;;
  restart|force-reload)
    "\$0" stop && exec "\$0" start
    ;;
  status)
    # LSB: 0 running, 1 not running though the pid file is there (stale), 3 not running.
    start-stop-daemon --status --pidfile "\$PIDFILE" --exec "\$DAEMON"
    ;;
  *)
    echo "Usage: \$0 {start|stop|restart|status}" >&2
    exit 3
    ;;
esac
SCRIPT
}

pad() {  # dir package
    if [ "$pad_mb" -gt 0 ]; then
        mkdir -p "$1/opt/vexa/share/$2"
        head -c "$((pad_mb * 1024 * 1024))" /dev/urandom > "$1/opt/vexa/share/$2/payload.bin"
    fi
}

build_core() {
    local root=$work/vexa-core
    mkdir -p "$root/DEBIAN" "$root/opt/vexa/lib/templates"
    cat > "$root/DEBIAN/control" <<CONTROL
Package: vexa-core
Version: $version
Architecture: all
Maintainer: Vexa sample farm <farm@localhost>
Description: Vexa sample core: farm configuration and API core
CONTROL
    # The stock vx.conf is put in place by postinst only when there is none: the installer may have
    # written the farm settings already, and those must win.
    cat > "$root/opt/vexa/lib/templates/vx.conf" <<CONF
# Vexa farm configuration.
# vx_supervisor names the supervisor this machine works with; vx_domain is the farm's domain.
vx_supervisor = localhost
# The key shared by the supervisor, the workers and whoever may submit jobs (root and the
# vexa-admin group).
farm_key_file = /etc/vexa/farm.key
CONF
    # The farm key authenticates every order, report, registration and submission: it is made here,
    # readable by root and the vexa-admin group only. Jobs whose user is root or unknown run as the
    # unprivileged vexa-job account. What postinst creates is written down, so removal takes away
    # exactly that and leaves the machine as it was.
    cat > "$root/DEBIAN/postinst" <<'POSTINST'
#!/bin/sh
set -e
if [ "$1" = configure ]; then
    record=/var/lib/vexa-core.created
    touch "$record"
    if ! getent group vexa-admin >/dev/null; then
        groupadd --system vexa-admin
        echo "group vexa-admin" >> "$record"
    fi
    if ! getent passwd vexa-job >/dev/null; then
        useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin vexa-job
        echo "user vexa-job" >> "$record"
    fi
    if [ ! -d /etc/vexa ]; then
        mkdir -m 755 /etc/vexa
        echo "dir /etc/vexa" >> "$record"
    fi
    if [ ! -e /etc/vexa/farm.key ]; then
        (umask 077; od -An -tx1 -N32 /dev/urandom | tr -d ' \n' > /etc/vexa/farm.key.new; echo >> /etc/vexa/farm.key.new)
        chgrp vexa-admin /etc/vexa/farm.key.new
        chmod 640 /etc/vexa/farm.key.new
        mv /etc/vexa/farm.key.new /etc/vexa/farm.key
        echo "file /etc/vexa/farm.key" >> "$record"
    fi
    if [ ! -e /etc/vx.conf ]; then
        cp /opt/vexa/lib/templates/vx.conf /etc/vx.conf
    elif ! grep -q '^[[:space:]]*farm_key_file[[:space:]]*=' /etc/vx.conf; then
        echo "farm_key_file = /etc/vexa/farm.key" >> /etc/vx.conf
    fi
fi
POSTINST
    # Removal cleans up in prerm: without conffiles or postrm, dpkg -r leaves no record behind. What
    # postinst created goes, newest first.
    cat > "$root/DEBIAN/prerm" <<'PRERM'
#!/bin/sh
set -e
if [ "$1" = remove ]; then
    rm -f /etc/vx.conf
    record=/var/lib/vexa-core.created
    if [ -f "$record" ]; then
        tac "$record" | while read -r kind name; do
            case "$kind" in
                file) rm -f "$name" ;;
                dir) rmdir "$name" 2>/dev/null || true ;;
                user) userdel "$name" 2>/dev/null || true ;;
                group) groupdel "$name" 2>/dev/null || true ;;
            esac
        done
        rm -f "$record"
    fi
fi
PRERM
    chmod 755 "$root/DEBIAN/postinst" "$root/DEBIAN/prerm"
    [ -n "$core_lib" ] && cp "$core_lib" "$root/opt/vexa/lib/"
    echo "$version" > "$root/opt/vexa/lib/VERSION"
    pad "$root" vexa-core
    dpkg-deb --root-owner-group -Zgzip --build "$root" "$out/vexa-core_${version}_all.deb" >/dev/null
}

build_daemon_package() {  # component service daemon daemon-arguments
    local component=$1 service=$2 daemon=$3 args=$4
    local root=$work/$component
    mkdir -p "$root/DEBIAN" "$root/etc/init.d" "$root/opt/vexa/bin"
    cat > "$root/DEBIAN/control" <<CONTROL
Package: $component
Version: $version
Architecture: all
Maintainer: Vexa sample farm <farm@localhost>
Depends: vexa-core
Description: Vexa sample $service with its init script
CONTROL
    cp "$bin_dir/$daemon" "$root/opt/vexa/bin/$daemon"
    write_init_script "$service" "$daemon" "$args" > "$root/etc/init.d/$service"
    chmod 755 "$root/etc/init.d/$service"
    cat > "$root/DEBIAN/postinst" <<POSTINST
#!/bin/sh
set -e
if [ "\$1" = configure ]; then
    update-rc.d $service defaults >/dev/null
    /etc/init.d/$service start
fi
POSTINST
    cat > "$root/DEBIAN/prerm" <<PRERM
#!/bin/sh
set -e
/etc/init.d/$service stop || true
if [ "\$1" = remove ]; then
    update-rc.d -f $service remove >/dev/null || true
fi
PRERM
    chmod 755 "$root/DEBIAN/postinst" "$root/DEBIAN/prerm"
    pad "$root" "$component"
    dpkg-deb --root-owner-group -Zgzip --build "$root" "$out/${component}_${version}_all.deb" >/dev/null
}

build_core
build_daemon_package vexa-supervisor supervisor vexa-sample-supervisor '--domain="${DOMAIN:-vexa}"'
build_daemon_package vexa-worker worker vexa-sample-worker '--supervisor="${SUPERVISOR:-127.0.0.1}"'


md5() { md5sum "$1" | cut -d' ' -f1; }
component() {  # name display grouping file
    cat <<RECORD
        {'name': '$1', 'display': '$2', 'version': '$version',
         'url': '$base_url/$4', 'md5': '$(md5 "$out/$4")',
         'grouping': $3, 'dependencies': $5},
RECORD
}
components() {
    component vexa-core 'Vexa Core' "['c', 's', 'w', 'm']" "vexa-core_${version}_all.deb" "[]"
    component vexa-supervisor 'Vexa Supervisor' "['c', 's', 'm']" "vexa-supervisor_${version}_all.deb" "['vexa-core']"
    component vexa-worker 'Vexa Worker' "['c', 'w', 'm']" "vexa-worker_${version}_all.deb" "['vexa-core']"
}

{
    echo "# Vexa sample farm release manifest."
    echo "version = '$version'"
    echo "date = '$(date +%Y%m%d)'"
    echo "epoch = '$(date +%Y%m%d%H%M%S)'"
    echo "installer_version = '5.0.0'"
    echo "all_components = {"
    for key in Debian-12-amd64 Ubuntu-22.04-amd64; do
        echo "    '$key': ["
        components
        echo "    ],"
    done
    echo "}"
    cat <<GROUPS
component_groups = [
    {'identifier': 'c', 'display': 'Supervisor and worker on this machine', 'name': 'complete'},
    {'identifier': 's', 'display': 'Supervisor', 'name': 'supervisor'},
    {'identifier': 'w', 'display': 'Worker', 'name': 'worker'},
    {'identifier': 'm', 'display': 'Custom', 'name': 'custom'},
    {'identifier': 'u', 'display': 'Upgrade installed components', 'name': 'upgrade'},
    {'identifier': 'n', 'display': 'Uninstall', 'name': 'uninstall'},
    {'identifier': 'd', 'display': 'Download only', 'name': 'download'},
]
GROUPS
} > "$out/sample.vmf"
# The manifest repository: the wizard lists this folder and offers its manifests newest first.
mkdir -p "$out/downloads/pub/manifests"
cp "$out/sample.vmf" "$out/downloads/pub/manifests/vexa-$version.vmf"
echo "$out/sample.vmf"

if [ -n "${VEXA_SAMPLE_INSTALLER_VERSION:-}" ]; then
    bash "$here/make-installer-download-area.sh" "$out" "$VEXA_SAMPLE_INSTALLER_VERSION" "" \
        "${VEXA_SAMPLE_INSTALLER_KEY:-}" >/dev/null
fi
