#!/usr/bin/env bash
# Installs what is missing, builds Relvane and runs every test: the normal
# build; a build without Qt and its headless relay's tests; the Windows
# programs' tests, cross-built with mingw-w64 and run under Wine; then the
# whole suite again under AddressSanitizer with UndefinedBehaviorSanitizer and
# under ThreadSanitizer, then each fuzz target for a bounded time. The normal
# build's tests include building the Debian package and checking it. Fails on
# the first failure. The event loops wait with the default backend (io_uring
# where the kernel allows it); the engine's and IPX tests run once more on epoll.
#   RELVANE_QUICK=1     only the normal build and its tests
#   FUZZ_SECONDS=N      time per fuzz target (default 20)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
# The package test needs cpack's helpers (file, dpkg-shlibdeps) and the
# checkers of desktop entries and manual pages; systemd-analyze comes with
# systemd where there is one.
bash "$root/scripts/install-deps.sh" qstat clang libclang-rt-14-dev \
  file dpkg-dev desktop-file-utils mandoc man-db \
  pkg-config libsystemd-dev libcpp-httplib-dev liburing-dev
# The status page's test loads it in a real headless browser: Debian's
# chromium-headless-shell, or chromium where that package is missing. Without
# either, that one test skips and says why.
bash "$root/scripts/install-deps.sh" chromium-headless-shell ||
  bash "$root/scripts/install-deps.sh" chromium ||
  echo "No headless browser could be installed: the status page's browser test will skip"

run_suite() {
  local dir="$1"; shift
  echo "=== $dir: configure and build"
  cmake -S "$root" -B "$root/$dir" "$@" >/dev/null
  cmake --build "$root/$dir" -j"$jobs"
  echo "=== $dir: tests"
  (cd "$root/$dir" && ctest --output-on-failure --timeout 300 -j"$jobs")
}

run_suite build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The normal stage's loops wait with the default backend (io_uring where the
# kernel allows it); the engine's and the IPX hub's tests run once more with
# epoll forced, the backend of kernels and containers that refuse io_uring.
echo "=== build-test: engine and IPX tests with the loops on epoll"
RELVANE_LOOP_BACKEND=epoll "$root/build-test/tests/relay/relvane_engine_tests" --gtest_brief=1
RELVANE_LOOP_BACKEND=epoll "$root/build-test/tests/ipx/relvane_ipx_tests" --gtest_brief=1
if [ "${RELVANE_QUICK:-0}" = "1" ]; then
  exit 0
fi

# Without Qt: the relay is its headless console alone, and passes the
# headless program's tests without a Qt library in the process; the window
# models, which know no toolkit, pass their tests there too.
echo "=== build-noqt: configure and build without Qt"
cmake -S "$root" -B "$root/build-noqt" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$root/build-noqt" -j"$jobs" --target relvane relvanerc relvane_headless_tests \
  relvane_window_model_tests relvane_remote_window_model_tests
echo "=== build-noqt: headless relay and window-model tests"
(cd "$root/build-noqt" && ctest --output-on-failure --timeout 300 -j"$jobs" \
  -R '^(Signals/)?Headless|^(RelayWindowModelTest|RelayWindowOperationsTest|RelayWindowGeometryTest|UiWorkQueueTest|ErrorBoxTrackerTest|RemoteWindowModelTest|UiHandOverTest)')

# Windows: the engine, shared, remote-request and window-model tests
# cross-built with mingw-w64 (GoogleTest from Debian's sources, same
# toolchain) and run under Wine on real loopback sockets, in a Wine prefix of
# the stage's own; the Win32 windows' tests on a virtual display (Xvfb).
windows_stage() {
  bash "$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix wine64 xvfb
  local build="$root/build-windows-test"
  WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/relvane-wine-XXXXXX")"
  export WINEPREFIX WINEDEBUG=-all
  # A virtual display of the stage's own, on the first free number; the
  # caller's display comes back after the stage.
  local saved_display="${DISPLAY-}"
  local display=90
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  # Global, not local: the EXIT trap below may run after this function has returned.
  windows_stage_xvfb=$!
  export DISPLAY=":$display"
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  # One Wine server for the whole stage; its first start sets the prefix up,
  # with standard streams that no test's pipe depends on.
  trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; kill "${windows_stage_xvfb:-}" 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
  /usr/lib/wine/wineserver -p
  /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1
  # Windows that no window manager manages: Xvfb has none, and Wine would
  # wait 2 s for one to take each closing window off the screen.
  /usr/lib/wine/wine64 reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
  echo "=== build-windows-test: cross-build for Windows"
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-windows-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELVANE_GTEST_SOURCE=/usr/src/googletest \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST >/dev/null
  cmake --build "$build" -j"$jobs"
  echo "=== build-windows-test: tests under Wine"
  (cd "$build" && ctest --output-on-failure --timeout 300 -j"$jobs")
  echo "Skipped under Wine, and why:"
  grep -h -A1 ': Skipped$' "$build/Testing/Temporary/LastTest.log" | grep -vE '^(--|.*: Skipped)$' | sort | uniq -c || true
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  kill "$windows_stage_xvfb" 2>/dev/null || true
  if [ -n "$saved_display" ]; then export DISPLAY="$saved_display"; else unset DISPLAY; fi
  rm -rf "$WINEPREFIX"
  trap - EXIT
}
windows_stage

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/sanitizer/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DRELVANE_SANITIZE=address

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/sanitizer/tsan.supp"
run_suite build-tsan -DCMAKE_BUILD_TYPE=Debug -DRELVANE_SANITIZE=thread

if [ -f "$root/fuzz/run-fuzzers.sh" ]; then
  echo "=== fuzz targets"
  bash "$root/fuzz/run-fuzzers.sh" "$root/build-fuzz"
fi
echo "All test stages passed."
