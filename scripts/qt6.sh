#!/usr/bin/env bash
# Builds every target against Qt 6 in build-qt6 (-DVEXA_QT_MAJOR=6; Qt 5 stays the default) and runs
# the unit tests there once. The real and e2e tests change the machine; they run in the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-qt6 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_QT_MAJOR=6 \
    -DVEXA_WERROR=ON -DVEXA_BENCH=OFF >/dev/null
cmake --build build-qt6
ctest --test-dir build-qt6 -LE '^(real|e2e)$' --no-tests=error --output-on-failure --timeout 600 -j"$(nproc)"
