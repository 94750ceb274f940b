#!/usr/bin/env bash
# Keeps the Windows API layer compiling without a Windows machine: compiles
# src/utils/platform/windowsApi_win.cpp and the platform seam's portable sources (whose few compile-time
# Windows branches, such as cmd.exe for command texts, are otherwise never built here) to objects
# with the mingw-w64 cross compiler
# (package g++-mingw-w64-x86-64). The Qt headers are the host's Linux ones; they only declare
# QString and friends, and Qt detects Windows from the compiler, so the Windows branches are the
# ones compiled. Nothing is linked (there are no Windows Qt libraries here). Skips quietly when
# the cross compiler is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=x86_64-w64-mingw32-g++
if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "check-windows-build: $cxx not installed, skipping"
    exit 0
fi

qt_include=$(pkg-config --variable=includedir Qt5Core 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt5)
out=$(mktemp -d /tmp/vexa_wincheck_XXXXXX)
trap 'rm -rf "$out"' EXIT

for source in src/utils/platform/windowsApi_win.cpp src/utils/platform/windowsApi.cpp src/utils/platform/commandRunner.cpp \
    src/utils/platform/generalUtils.cpp src/utils/platform/systemCommands.cpp src/utils/platform/shellQuoting.cpp src/utils/platform/hostNaming.cpp src/utils/platform/windowsFolders.cpp src/utils/platform/configPaths.cpp \
     src/utils/platform/platform.cpp src/utils/platform/osPaths.cpp src/utils/platform/commonUtils.cpp; do
    # -Wno-attributes: the Linux Qt headers redeclare a few exported functions without dllimport.
    "$cxx" -std=c++17 -c -O0 -Wall -Wextra -Werror -Wno-attributes \
        -DUNICODE -D_UNICODE -DQT_NO_VERSION_TAGGING \
        -Isrc -I"$qt_include" -I"$qt_include/QtCore" \
        "$source" -o "$out/$(basename "$source" .cpp).o"
done
echo "check-windows-build: the Windows API layer and the platform seam compile for Windows"
