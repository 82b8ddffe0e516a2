#!/usr/bin/env bash
# Installs what is missing, builds Relvane for release and makes its Debian
# package with cpack: build-package/relvane_VERSION_ARCH.deb. Install it with
#   apt install ./build-package/relvane_VERSION_ARCH.deb
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-package"
bash "$root/scripts/install-deps.sh" file dpkg-dev
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DRELVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB -B "$build")
