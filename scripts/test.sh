#!/usr/bin/env bash
# Builds the installer and runs every test through CTest. Run as root on Debian 12: the end-to-end
# tests install and remove packages, services and accounts, and leave the machine as they found it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
if [ -x scripts/fuzz.sh ]; then
    bash scripts/fuzz.sh
fi
bash scripts/check-windows-build.sh
cd build
ctest --output-on-failure --timeout 600 -j2
