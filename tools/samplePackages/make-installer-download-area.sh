#!/usr/bin/env bash
# Lays out an installer download area beside the sample farm's packages, so a wizard pointed at the
# sample server (VEXA_DOWNLOAD_HOST=http://127.0.0.1:PORT) finds a newer installer and offers it.
#
#   make-installer-download-area.sh OUT_DIR VERSION [PROGRAM] [SIGNING_KEY]
#
# OUT_DIR/downloads/pub/vexaInstaller/4.9-9/                      an older version directory
# OUT_DIR/downloads/pub/vexaInstaller/VERSION/README.txt          release notes
# OUT_DIR/downloads/pub/vexaInstaller/VERSION/vexaInstaller-VERSION-<OS key>.tar.gz
#     for each OS key of the sample manifest: a folder vexaInstaller-VERSION/ holding the program
#     (PROGRAM, or a stand-in script that says it is the new installer) and a README.txt
# OUT_DIR/.../<archive>.sig   with SIGNING_KEY (an Ed25519 private key in PEM): the archive's
#     detached signature; the wizard verifies it with VEXA_UPDATE_PUBLIC_KEY set to the public half.
#
# Make a key pair with:
#   openssl genpkey -algorithm ed25519 -out release.pem
#   openssl pkey -in release.pem -pubout -out release.pub.pem
set -euo pipefail

out=${1:?output directory}
version=${2:?installer version, e.g. 5.0-1}
program=${3:-}
key=${4:-}

case "$version" in
    [0-9].[0-9]*-[0-9]*) ;;
    *) echo "version '$version' is not of the form 5.0-1 (one digit, a full stop, digits, a hyphen, digits)" >&2
       exit 2 ;;
esac
if [ -n "$program" ] && [ ! -f "$program" ]; then
    echo "missing program $program" >&2
    exit 1
fi
if [ -n "$key" ] && [ ! -f "$key" ]; then
    echo "missing signing key $key" >&2
    exit 1
fi

area="$out/downloads/pub/vexaInstaller"
mkdir -p "$area/4.9-9" "$area/$version"
echo "Vexa installer $version: sample release for the demo." > "$area/$version/README.txt"

work=$(mktemp -d "${TMPDIR:-/tmp}/vexa_area_XXXXXX")
trap 'rm -rf "$work"' EXIT
top="$work/vexaInstaller-$version"
mkdir -p "$top"
if [ -n "$program" ]; then
    cp "$program" "$top/vexaInstaller"
else
    cat > "$top/vexaInstaller" <<SCRIPT
#!/bin/sh
echo "This is the sample Vexa installer $version, started by the wizard's relaunch."
SCRIPT
fi
chmod 755 "$top/vexaInstaller"
echo "Sample installer $version." > "$top/README.txt"

# The same OS keys as the sample manifest.
for key_name in Debian-12-amd64 Ubuntu-22.04-amd64; do
    archive="$area/$version/vexaInstaller-$version-$key_name.tar.gz"
    tar -C "$work" -czf "$archive" "vexaInstaller-$version"
    if [ -n "$key" ]; then
        openssl pkeyutl -sign -rawin -inkey "$key" -in "$archive" -out "$archive.sig"
    fi
    echo "$archive"
done
