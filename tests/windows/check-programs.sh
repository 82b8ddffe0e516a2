#!/usr/bin/env bash
# The Windows programs under Wine, as a user at a console runs them: the
# headless relay starts and logs to standard output, relvanerc.exe queries
# and sets its target, Ctrl+C ends it with status 0, and a second relay on
# the same port serves nothing and ends with status 1, saying why. Both are
# windowed programs; run headless or with a command they still write to the
# caller's streams and keep their exit codes.
#   check-programs.sh BUILD_FOLDER     (WINEPREFIX set, Wine server running)
set -u
build="${1:?usage: check-programs.sh BUILD_FOLDER}"
wine=/usr/lib/wine/wine64
relay="$build/relay/relvane.exe"
remote="$build/remote/relvanerc.exe"
work="$(mktemp -d)"
failures=0
check() {
  local what="$1"; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
cleanup() {
  [ -n "${first:-}" ] && kill "$first" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# A build path as Windows names it (Wine's drive Z: is the host's root).
windows_path() { local path="$1"; echo "Z:${path//\//\\}"; }
# The relay's own process, found by the tag its environment carries (Wine
# starts each Windows process apart from the one that asked for it).
relay_process() {
  local process
  for process in $(pgrep -f '^[A-Z]:.*relvane\.exe'); do
    grep -qaz "^RELVANE_CHECK_TAG=$work\$" "/proc/$process/environ" 2>/dev/null && { echo "$process"; return; }
  done
}

mkdir "$work/relay" "$work/second" "$work/remote"
printf '[Proxy]\nLocalPort=0\nIPX=0\nRemoteHost=10.0.0.7\nRemotePort=27500\n' > "$work/relay/relvane.ini"
# Started from a console (cmd), as a user at a prompt does: the windowed
# program writes to that console's streams and takes its Ctrl+C.
(cd "$work/relay" && RELVANE_CHECK_TAG="$work" exec "$wine" cmd /c "$(windows_path "$relay")" --headless >out.txt 2>err.txt </dev/null) &
first=$!
for _ in $(seq 150); do grep -q '^TCP/IP initialized  : ' "$work/relay/out.txt" 2>/dev/null && break; sleep 0.1; done
port="$(sed -n 's/^TCP\/IP initialized  : .*:\([0-9]*\)\r\{0,1\}$/\1/p' "$work/relay/out.txt")"
check "the relay logs its banner and its listener on standard output" test -n "$port"
cat "$work/relay/out.txt"

printf '[Proxy]\nProxyPort=%s\n' "$port" > "$work/remote/relvanerc.ini"
answer="$(cd "$work/remote" && "$wine" "$remote" query </dev/null | tr -d '\r')"
check "relvanerc.exe query answers with the settings' target ($answer)" test "$answer" = "10.0.0.7 27500"
(cd "$work/remote" && "$wine" "$remote" set 192.0.2.9 27960 </dev/null >/dev/null)
answer="$(cd "$work/remote" && "$wine" "$remote" query </dev/null | tr -d '\r')"
check "relvanerc.exe set changes the target ($answer)" test "$answer" = "192.0.2.9 27960"
(cd "$work/remote" && "$wine" "$remote" bogus </dev/null >/dev/null 2>&1)
check "relvanerc.exe with an unknown command exits with 2" test "$?" -eq 2

printf '[Proxy]\nLocalPort=%s\nIPX=0\n' "$port" > "$work/second/relvane.ini"
(cd "$work/second" && timeout 30 "$wine" "$relay" --headless >out.txt 2>err.txt </dev/null)
status=$?
check "a relay whose port is taken exits with 1 (got $status)" test "$status" -eq 1
check "and says why on standard error" grep -q 'no listener could start (TCP/IP port '"$port"': Can"t bind socket)' "$work/second/err.txt"
cat "$work/second/err.txt"

kill -INT "$(relay_process)"
wait "$first"
status=$?
first=""
check "Ctrl+C ends the relay with status 0 (got $status)" test "$status" -eq 0
check "the relay wrote nothing to standard error" test ! -s "$work/relay/err.txt"
echo "Windows programs: $failures failed"
[ "$failures" -eq 0 ]
