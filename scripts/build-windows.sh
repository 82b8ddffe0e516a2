#!/usr/bin/env bash
# Installs what is missing, cross-builds the Windows programs with mingw-w64
# into build-windows/ and packs them with cpack:
#   build-windows/relay/relvane.exe       the relay with its window (--headless: on the console)
#   build-windows/remote/relvanerc.exe    the remote client with its window (and its command line)
#   build-windows/relvane-VERSION-win64.zip  both, the README, example relvane.ini and relvanerc.ini
# The programs are linked statically: they need no DLL beside them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-windows"
bash "$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-windows-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DRELVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target relvane relvanerc
(cd "$build" && cpack -G ZIP -B "$build" >/dev/null)
ls -l "$build/relay/relvane.exe" "$build/remote/relvanerc.exe" "$build"/relvane-*-win64.zip
