#!/usr/bin/env bash
# Builds the Debian package with cpack from a build folder and reads it back:
# its fields and computed dependencies, every file it must hold and nothing
# else, the checkers of desktop entries, manual pages and systemd units, and
# the packaged programs themselves.
#   check-package.sh BUILD_FOLDER VERSION UNIT_FOLDER
set -uo pipefail
build="${1:?usage: check-package.sh BUILD_FOLDER VERSION UNIT_FOLDER}"
version="${2:?}"
unit_dir="${3:?}"

checks=0
failures=0
fail() { echo "FAIL: $*"; checks=$((checks + 1)); failures=$((failures + 1)); }
pass() { echo "ok: $*"; checks=$((checks + 1)); }
check() {  # check DESCRIPTION COMMAND...: passes when the command succeeds
  local description="$1"; shift
  if "$@"; then pass "$description"; else fail "$description"; fi
}

for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog desktop-file-validate mandoc man readelf; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/test.sh installs it)"; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# --- Build -------------------------------------------------------------------
if ! (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  echo "FAIL: cpack -G DEB"
  exit 1
fi
shopt -s nullglob
debs=("$work"/out/relvane_*.deb)
arch="$(dpkg --print-architecture)"
[ "${#debs[@]}" -eq 1 ] || { echo "FAIL: cpack made ${#debs[@]} packages: ${debs[*]}"; exit 1; }
deb="${debs[0]}"
check "file name relvane_${version}_${arch}.deb" [ "$(basename "$deb")" = "relvane_${version}_${arch}.deb" ]

# --- Fields ------------------------------------------------------------------
field() { dpkg-deb --field "$deb" "$1"; }
check "Package is relvane" [ "$(field Package)" = relvane ]
check "Version is $version" [ "$(field Version)" = "$version" ]
check "Architecture is $arch" [ "$(field Architecture)" = "$arch" ]
check "Section and Priority" [ "$(field Section)/$(field Priority)" = net/optional ]
check "Maintainer is a name and an address" grep -qE '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' <<<"$(field Maintainer)"
check "Description has a summary and a long text" [ "$(field Description | wc -l)" -gt 3 ]

dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"

# The dependencies must be exactly what dpkg-shlibdeps computes from the
# packaged programs, each library with its minimum version.
mkdir -p "$work/shlibs/debian" && touch "$work/shlibs/debian/control"
computed="$(cd "$work/shlibs" && dpkg-shlibdeps -O -e"$work/root/usr/bin/relvane" -e"$work/root/usr/bin/relvanerc" 2>/dev/null |
            sed -n 's/^shlibs:Depends=//p')"
[ -n "$computed" ] || computed="(dpkg-shlibdeps computed nothing)"
check "Depends is computed by dpkg-shlibdeps: $(field Depends)" [ "$(field Depends)" = "$computed" ]
for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
  check "Depends names $library with a version" grep -qE "(^|, )${library//+/\\+} \(>= [^)]+\)" <<<"$(field Depends)"
done

# --- Files -------------------------------------------------------------------
expected_files="\
-rwxr-xr-x ./usr/bin/relvane
-rwxr-xr-x ./usr/bin/relvanerc
-rw-r--r-- ./usr/share/applications/relvane.desktop
-rw-r--r-- ./usr/share/applications/relvanerc.desktop
-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/relvane.svg
-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/relvanerc.svg
-rw-r--r-- ./usr/share/man/man1/relvane.1.gz
-rw-r--r-- ./usr/share/man/man1/relvanerc.1.gz
-rw-r--r-- .${unit_dir}/relvane@.service
-rw-r--r-- ./etc/relvane/example/relvane.ini
-rw-r--r-- ./usr/share/doc/relvane/README.md.gz
-rw-r--r-- ./usr/share/doc/relvane/changelog.gz
-rw-r--r-- ./usr/share/doc/relvane/copyright"
actual_files="$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}')"
while read -r mode path; do
  check "holds $path ($mode, root/root)" grep -qxF -e "$mode root/root $path" <<<"$actual_files"
done <<<"$expected_files"
while read -r mode owner path; do
  grep -qF " $path" <<<"$expected_files" || fail "holds a file nobody expects: $path"
done <<<"$actual_files"
check "the example settings are a conffile" grep -qxF /etc/relvane/example/relvane.ini "$work/control/conffiles"
for script in postinst prerm postrm; do
  check "$script is a shell script that parses" sh -n "$work/control/$script"
done

# --- Programs ----------------------------------------------------------------
relvane="$work/root/usr/bin/relvane"
relvanerc="$work/root/usr/bin/relvanerc"
check "programs are stripped" bash -c "! readelf -S '$relvane' '$relvanerc' | grep -q '\.debug_info'"
check "relvane --version prints relvane $version" [ "$("$relvane" --version)" = "relvane $version" ]
check "relvanerc --version prints relvanerc $version" [ "$("$relvanerc" --version)" = "relvanerc $version" ]
check "relvane --help prints the usage" grep -q '^Usage: relvane' <<<"$("$relvane" --help)"
"$relvane" --no-such-option >"$work/out.txt" 2>"$work/err.txt"; status=$?
check "relvane with an unknown option exits with 2" [ "$status" -eq 2 ]
check "relvane with an unknown option writes one line and the usage on standard error only" \
  bash -c "[ ! -s '$work/out.txt' ] && head -1 '$work/err.txt' | grep -qx 'relvane: unknown option \"--no-such-option\"' &&
           sed -n 2p '$work/err.txt' | grep -q '^Usage: relvane'"

# --- Desktop entries and icons ----------------------------------------------
for program in relvane relvanerc; do
  entry="$work/root/usr/share/applications/$program.desktop"
  report="$(desktop-file-validate "$entry" 2>&1 || echo "exit status $?")"
  check "$program.desktop passes desktop-file-validate${report:+: $report}" [ -z "$report" ]
  # From the menu the settings live in the user's folder, not in whatever
  # folder the desktop starts the program in.
  check "$program.desktop starts $program --user-config with the icon $program" \
    bash -c "grep -qx 'Exec=$program --user-config' '$entry' && grep -qx 'Icon=$program' '$entry'"
  check "$program takes the option of its desktop entry" \
    bash -c "'$work/root/usr/bin/$program' --user-config --help | grep -q '^Usage: $program'"
  check "$program.svg is an SVG picture" grep -q '<svg ' "$work/root/usr/share/icons/hicolor/scalable/apps/$program.svg"
done

# --- Manual pages -------------------------------------------------------------
for program in relvane relvanerc; do
  page="$work/$program.1"
  zcat "$work/root/usr/share/man/man1/$program.1.gz" >"$page"
  report="$(mandoc -T lint -W warning "$page" 2>&1)"
  check "$program.1 is clean under mandoc -T lint${report:+: $report}" [ -z "$report" ]
  report="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  check "$program.1 is clean under man --warnings${report:+: $report}" [ -z "$report" ]
  check "$program.1 names version $version" grep -q "^\.TH .*\"Relvane $version\"" "$page"
  for section in NAME SYNOPSIS DESCRIPTION SETTINGS "EXIT STATUS" FILES EXAMPLES; do
    check "$program.1 has the section $section" grep -qE "^\.SH \"?$section\"?$" "$page"
  done
done
for key in RemoteHost RemotePort LocalPort TCPIP IPX IPXNetPort MaxConnections SourceAddresses RemoteAllow StatusPort StatusAddress StatusAllow AdvertisedAddress Debug; do
  check "relvane.1 describes the key $key" grep -q "^\.BI $key= " "$work/relvane.1"
done
for key in ProxyHost ProxyPort RemoteHost RemotePort; do
  check "relvanerc.1 describes the key $key" grep -q "^\.BI $key= " "$work/relvanerc.1"
done
for option in --headless --version --help; do
  escaped="${option//-/\\-}"
  check "relvane.1 describes $option" grep -qF -e ".B $escaped" -e ".BR $escaped" "$work/relvane.1"
done
check "relvane.1 describes the headless mode and the unit" \
  bash -c "grep -q '^\.SH HEADLESS MODE' '$work/relvane.1' && grep -q 'relvane@' '$work/relvane.1'"

# --- Documents ----------------------------------------------------------------
zcat "$work/root/usr/share/doc/relvane/changelog.gz" >"$work/changelog"
check "changelog is Debian's format and its newest entry is $version" \
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>/dev/null)" = "$version" ]
check "changelog's newest entry names the package's maintainer" \
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Maintainer 2>/dev/null)" = "$(field Maintainer)" ]
check "copyright states the licence" grep -q '^License: ' "$work/root/usr/share/doc/relvane/copyright"
zcat "$work/root/usr/share/doc/relvane/README.md.gz" >"$work/README.md"
check "README has the section on the package" grep -q '^## Install the package' "$work/README.md"
check "README installs the package of version $version" grep -qF "apt install ./build-package/relvane_${version}_" "$work/README.md"
check "README starts a relay with systemctl enable --now relvane@NAME" grep -qF 'systemctl enable --now relvane@NAME' "$work/README.md"

# --- The unit -----------------------------------------------------------------
unit="$work/root${unit_dir}/relvane@.service"
for line in "Type=notify" "WatchdogSec=10s" "WorkingDirectory=/etc/relvane/%i" "ExecStart=/usr/bin/relvane --headless" "Restart=on-failure" \
            "StandardOutput=journal" "DynamicUser=yes" "NoNewPrivileges=yes" "ProtectSystem=strict" \
            "ProtectHome=yes" "RestrictAddressFamilies=AF_INET AF_INET6 AF_IPX AF_UNIX" "WantedBy=multi-user.target"; do
  check "unit has $line" grep -qxF "$line" "$unit"
done
check "unit grants no write access" bash -c "! grep -qE '^(ReadWritePaths|StateDirectory|LogsDirectory|CacheDirectory)=' '$unit'"
check "unit makes its runtime directory, the temporary folders and /run read-only" \
  grep -qxF 'ReadOnlyPaths=/run %t/relvane-%i /tmp /var/tmp /dev/shm -/dev/mqueue' "$unit"
check "unit gives Qt its runtime directory" grep -qxF 'Environment=XDG_RUNTIME_DIR=%t/relvane-%i' "$unit"
if command -v systemd-analyze >/dev/null; then
  # The unit as installed, but with the program where the package was unpacked.
  mkdir -p "$work/unit"
  sed "s|/usr/bin/relvane|$relvane|" "$unit" >"$work/unit/relvane@.service"
  report="$(MANPATH="$work/root/usr/share/man" systemd-analyze verify "$work/unit/relvane@.service" 2>&1 ||
            echo "exit status $?")"
  check "systemd-analyze verify finds nothing to report${report:+: $report}" [ -z "$report" ]
else
  echo "SKIP: systemd-analyze is not installed here, so relvane@.service was not verified"
fi

# --- The example instance -----------------------------------------------------
# Run as the unit runs it, in a copy of its folder; only the listening port is
# left to the system, as tests never take a fixed one, and the status
# endpoint's fixed port is turned off. relvanerc, from this
# host, must get the example's game server as its answer.
mkdir -p "$work/instance"
sed -e 's/^LocalPort=.*/LocalPort=0/' -e 's/^StatusPort=.*/StatusPort=0/' "$work/root/etc/relvane/example/relvane.ini" >"$work/instance/relvane.ini"
(cd "$work/instance" && exec env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR \
   "$relvane" --headless >"$work/instance/log" 2>"$work/instance/errors") &
relay=$!
port=""
for _ in $(seq 200); do
  port="$(sed -n 's/^TCP\/IP initialized  : .*:\([0-9]*\)$/\1/p' "$work/instance/log")"
  [ -n "$port" ] && break
  kill -0 "$relay" 2>/dev/null || break
  sleep 0.1
done
check "the example instance starts its UDP listener" [ -n "$port" ]
if [ -n "$port" ]; then
  mkdir -p "$work/client"
  printf '[Proxy]\nProxyHost=127.0.0.1\nProxyPort=%s\n' "$port" >"$work/client/relvanerc.ini"
  answer="$(cd "$work/client" && timeout 20 "$relvanerc" query 2>&1)"
  expected_target="$(sed -n 's/^RemoteHost=//p' "$work/instance/relvane.ini") $(sed -n 's/^RemotePort=//p' "$work/instance/relvane.ini")"
  check "the example instance answers relvanerc query with \"$expected_target\" (got \"$answer\")" [ "$answer" = "$expected_target" ]
fi
kill -TERM "$relay" 2>/dev/null
wait "$relay"; status=$?
check "the example instance ends with 0 on SIGTERM" [ "$status" -eq 0 ]
errors="$(head -c 300 "$work/instance/errors")"
check "the example instance writes nothing on standard error${errors:+: $errors}" [ -z "$errors" ]

echo "package: $checks checks, $failures failed"
[ "$failures" -eq 0 ]
