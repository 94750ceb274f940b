#!/usr/bin/env bash
# Installs every Debian package the installer needs to build, test, fuzz and run its demo.
# Run as root; safe to run again (apt-get skips what is already there).
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh must run as root (try: sudo $0)" >&2
    exit 1
fi

packages=(
    # toolchain
    cmake ninja-build g++ pkg-config clang libclang-rt-14-dev ccache
    # libraries
    qtbase5-dev libqt5svg5-dev libcurl4-openssl-dev libarchive-dev libplist-dev
    libncurses-dev libmariadb-dev libicu-dev
    # the second build against Qt 6 (-DVEXA_QT_MAJOR=6, scripts/qt6.sh); moc and rcc are in the tools
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev
    # SHA-256 and MD5 while downloading, the signature check of a downloaded installer (libcrypto)
    libssl-dev
    # tests
    googletest libgtest-dev libgmock-dev python3 python3-pyftpdlib openssl curl
    tmux xvfb xauth dpkg-dev rpm procps passwd
    # killall (the Linux desktop worker stop) and unshare (its test runs in a private PID namespace)
    psmisc util-linux
    # the database connection test starts its own MariaDB server in a temporary folder
    mariadb-server
    # the administrator grant test starts its own PostgreSQL server in a temporary folder
    postgresql
    # benchmarks (bench/download_bench.sh serves its files with lighttpd)
    lighttpd
    # the fleet rollout's Ansible collection: its real run and its lint
    ansible ansible-lint
    # the fleet test's controller: ssh and ssh-keygen (the test hosts' sshd is unpacked from
    # openssh-server's .deb into a layer, never installed here)
    openssh-client
    # Windows cross-build check of every production source (the posix-thread compiler)
    g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "All build and test packages are installed."
    exit 0
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

# The download benchmark runs its own lighttpd on loopback; the package's web server on port 80 is
# not wanted on a build machine.
if printf '%s\n' "${missing[@]}" | grep -qx lighttpd && command -v systemctl >/dev/null; then
    systemctl disable --now lighttpd >/dev/null 2>&1 || true
fi

# The database tests start their own MariaDB server on a private socket; the package's system
# service is not wanted on a build machine.
if printf '%s\n' "${missing[@]}" | grep -qx mariadb-server && command -v systemctl >/dev/null; then
    systemctl disable --now mariadb >/dev/null 2>&1 || true
fi

# The same for PostgreSQL: the package makes and starts a cluster of its own, not wanted here.
if printf '%s\n' "${missing[@]}" | grep -qx postgresql && command -v systemctl >/dev/null; then
    systemctl disable --now postgresql >/dev/null 2>&1 || true
fi
