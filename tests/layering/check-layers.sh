#!/usr/bin/env bash
# The layers of the tree: the relay engine, the relay's command line, settings and console, the
# window models, the remote request and shared/ know nothing of Qt or of the windows. The build
# already fails for most slips (those folders have no Qt include path); this
# check also catches a header found by accident, and names the file and line.
set -u
root="${1:?usage: check-layers.sh SOURCE_ROOT}"
cd "$root" || exit 2
lower=(relay/engine relay/command_line relay/settings relay/console relay/window_model remote/request remote/window_model shared)
upper=(relay/window relay/window_win32 remote/window remote/window_win32 shared_win32)

status=0
# Qt's headers are Q + a capital (QWidget), Qt + a name (QtCore) or in a qt*/
# folder; the engine's own QuakeWorld headers are none of these.
qt=$(grep -rnE '#[[:space:]]*include[[:space:]]*[<"](Q[A-Z][A-Za-z]*|Qt[A-Za-z]*|qt[a-z]*/)' "${lower[@]}")
if [ -n "$qt" ]; then
  echo "Qt included below the windows:"
  echo "$qt"
  status=1
fi
window_headers=$(find "${upper[@]}" -name '*.h' -printf '%f\n' | sort -u)
for header in $window_headers; do
  hits=$(grep -rnE "#[[:space:]]*include[[:space:]]*[<\"]([^\">]*/)?${header//./\\.}[\">]" "${lower[@]}")
  if [ -n "$hits" ]; then
    echo "Window header $header included below the windows:"
    echo "$hits"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "Layers hold: no Qt and no window header in ${lower[*]}."
exit "$status"
