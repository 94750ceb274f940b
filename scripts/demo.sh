#!/usr/bin/env bash
# Runs the installer's main job: builds it and runs it headless.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target vexaInstaller
build/src/vexaInstaller --nogui "$@"
