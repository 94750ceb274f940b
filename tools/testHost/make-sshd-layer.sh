#!/usr/bin/env bash
# Makes a test-host layer holding an OpenSSH server: sshd, the sftp server and any library of theirs
# that this machine lacks, unpacked from Debian's packages with dpkg-deb. Nothing is installed on the
# machine. A host started with the layer (vexa-test-host start --layer DEST) has /usr/sbin/sshd; the
# caller makes its keys, its privilege-separation account and its configuration inside the host.
#
#   make-sshd-layer.sh DEST
#
# DEST is left as it is when it exists (a second run costs nothing); the .deb files of the last
# download are kept in DEST.debs. Only the programs and libraries go into the layer: it is copied
# into every host.
set -euo pipefail
dest=${1:?layer folder}
debs="$dest.debs"
servers=(openssh-server openssh-sftp-server)

[ -x "$dest/usr/sbin/sshd" ] && exit 0
mkdir -p "$debs"
exec 9>"$debs/.lock"
flock 9
[ -x "$dest/usr/sbin/sshd" ] && exit 0

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The libraries the servers need that the machine does not have, and theirs in turn.
missing_libraries() {
    local queue=("${servers[@]}") seen=" " package dep
    while [ ${#queue[@]} -gt 0 ]; do
        package=${queue[0]}
        queue=("${queue[@]:1}")
        for dep in $(apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks \
                --no-replaces --no-enhances "$package" | sed -n 's/^ *|\?Depends: \([^<][^ ]*\)$/\1/p'); do
            dep=${dep%:any}
            case "$dep" in lib*) ;; *) continue ;; esac
            case "$seen" in *" $dep "*) continue ;; esac
            seen="$seen$dep "
            installed "$dep" || { echo "$dep"; queue+=("$dep"); }
        done
    done
}

# apt-get download fails on stale lists (a package version the mirror no longer has).
fetch() {
    rm -f "$debs"/*.deb
    (cd "$debs" && apt-get download -q -o APT::Sandbox::User=root "$@" >/dev/null)
}
mapfile -t libraries < <(missing_libraries)
wanted=("${servers[@]}" "${libraries[@]}")
if ! fetch "${wanted[@]}" 2>"$debs/download.err"; then
    apt-get update -qq
    mapfile -t libraries < <(missing_libraries)
    wanted=("${servers[@]}" "${libraries[@]}")
    fetch "${wanted[@]}" || { cat "$debs/download.err" >&2; exit 1; }
fi

unpacked="$dest.unpacked"
staging="$dest.staging"
rm -rf "$unpacked" "$staging"
for package in "${wanted[@]}"; do
    dpkg-deb -x "$debs/${package}"_*.deb "$unpacked"
done
# Only the programs and the libraries go into the layer: services, docs and packaging files are of
# no use in a test host. Each goes where the machine's own path leads, since a folder in the layer
# would hide a link of the machine's (/lib -> usr/lib on a merged /usr).
(cd "$unpacked" && find . \( -path ./usr/sbin/sshd -o -path './usr/lib/openssh/*' -o -name 'lib*.so*' \) \
    \( -type f -o -type l \) -printf '%P\n') | while read -r file; do
    folder="$staging$(realpath -m "/$(dirname "$file")")"
    mkdir -p "$folder"
    cp -a "$unpacked/$file" "$folder/"
done
rm -rf "$unpacked"

# Every library the servers load must be on the machine or in the layer.
libs=$(find "$staging" -name '*.so*' -printf '%h\n' | sort -u | paste -sd: -)
for program in "$staging/usr/sbin/sshd" "$staging/usr/lib/openssh/sftp-server"; do
    if LD_LIBRARY_PATH=$libs ldd "$program" | grep 'not found'; then
        echo "make-sshd-layer: $program lacks the libraries above" >&2
        exit 1
    fi
done
mv "$staging" "$dest"
