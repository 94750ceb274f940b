#!/usr/bin/env bash
# Keeps every production source compiling for Windows without a Windows machine, so no POSIX-only
# code hides outside the platform seam. Every .cpp under src/ except tests is compiled syntax-only
# with the mingw-w64 cross compiler (package g++-mingw-w64-x86-64-posix, the posix-thread flavour
# that has std::mutex and std::thread). The Qt headers are the host's Linux ones; they only declare
# QString and friends, and Qt detects Windows from the compiler, so the Windows branches are the
# ones compiled. Nothing is linked (there are no Windows Qt libraries here). Skips quietly when the
# cross compiler is not installed.
#
# The seam's POSIX forms are left out by name below; their Windows forms (*_win.cpp) are compiled.
set -euo pipefail
cd "$(dirname "$0")/.."

cxx=x86_64-w64-mingw32-g++-posix
if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "check-windows-build: $cxx not installed, skipping"
    exit 0
fi

# The POSIX-only files of the platform seam, each with a *_win.cpp beside it that CMake picks on
# Windows instead.
posix_only=(
    src/stages/cursesScreen_posix.cpp
    src/utils/platform/interruptSignal_posix.cpp
    src/utils/platform/processAccount_posix.cpp
    src/utils/base/fileOwnership_posix.cpp
    src/utils/base/boundedFile_posix.cpp
    src/vx/coreFileTrust_posix.cpp
    src/utils/update/processReplacement_posix.cpp
)
for source in "${posix_only[@]}"; do
    if [ ! -f "$source" ] || [ ! -f "${source%_posix.cpp}_win.cpp" ]; then
        echo "check-windows-build: $source or its Windows form is missing" >&2
        exit 1
    fi
done

qt_include=$(pkg-config --variable=includedir Qt5Core 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt5)
includes=(-Isrc -I"$qt_include")
for module in QtCore QtGui QtWidgets QtNetwork QtSvg; do
    includes+=(-I"$qt_include/$module")
done

# The other libraries' headers come from the host too, but only these: pointing the cross compiler
# at all of /usr/include would let POSIX headers such as unistd.h through.
third_party=$(mktemp -d /tmp/vexa_wincheck_XXXXXX)
trap 'rm -rf "$third_party"' EXIT
multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
for header in curl plist archive.h archive_entry.h unicode; do
    for dir in /usr/include "/usr/include/$multiarch"; do
        if [ -e "$dir/$header" ] && [ ! -e "$third_party/$header" ]; then
            ln -s "$dir/$header" "$third_party/$header"
        fi
    done
done
# OpenSSL splits its headers between /usr/include/openssl and the multiarch folder (the generated
# configuration headers); one folder holds links to both.
mkdir -p "$third_party/openssl"
for dir in /usr/include/openssl "/usr/include/$multiarch/openssl"; do
    [ -d "$dir" ] && ln -sf "$dir"/*.h "$third_party/openssl/"
done
includes+=(-isystem "$third_party")
# The MariaDB client's header (the prepared-statement types; the library is loaded at run time).
if [ -d /usr/include/mariadb ]; then
    ln -s /usr/include/mariadb "$third_party/mariadb"
    includes+=(-isystem "$third_party/mariadb")
fi

# Every production source: not the tests, nor the fuzzers, benchmarks and tools outside src/.
mapfile -t sources < <(git ls-files 'src/*.cpp' | grep -v '/tests/' | grep -vxF -f <(printf '%s\n' "${posix_only[@]}"))

# The definitions CMake gives every source, and the few it gives single sources; the version is the
# project's, as vexa_core passes it on.
version=$(sed -n 's/^project(VexaInstaller VERSION \([0-9]*\)\.\([0-9]*\)\.\([0-9]*\).*/\1 \2 \3/p' CMakeLists.txt)
read -r major minor patch <<<"$version"
defines=(-DUNICODE -D_UNICODE -DQT_NO_VERSION_TAGGING -DQT_NO_KEYWORDS
    -DVEXA_TOP_SOURCE_DIR="\"$PWD\"" -DVEXA_VERSION_MAJOR="$major" -DVEXA_VERSION_MINOR="$minor"
    -DVEXA_VERSION_PATCH="$patch")

# -Wno-attributes: the Linux Qt headers redeclare a few exported functions without dllimport. The
# flags go into a response file (single-quoted, one a line) so that the sources compile one per core.
flags=(-std=c++17 -fsyntax-only -Wall -Wextra -Werror -Wno-attributes "${defines[@]}" "${includes[@]}")
printf "'%s'\n" "${flags[@]}" >"$third_party/flags.rsp"
if ! printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -I{} sh -c \
    '"$0" @"$1" "$2" || { echo "check-windows-build: $2 does not compile for Windows" >&2; exit 1; }' \
    "$cxx" "$third_party/flags.rsp" {}; then
    exit 1
fi
echo "check-windows-build: all ${#sources[@]} production sources compile for Windows"
