#!/usr/bin/env bash
# Screenshots of the page in the real window (WebKitGTK under Xvfb), in the
# three states worth looking at:
#   1-before-events.png  the window is up, no download has started yet
#   2-downloading.png    both downloads under way
#   3-installed.png      both applications installed, the success dialog up
#                        (moved below the window; the whole screen with it in
#                        3-installed-with-dialog.png)
#   2-downloading-hover-second-row.png  the pointer over the second row
#
# Usage: frontend/scripts/window-screenshots.sh BUILD_DIR OUT_DIR [PORT]
#
# BUILD_DIR is configured for (and built with) the manifest URL
# https://127.0.0.1:PORT/installer/latest.json; this script reconfigures and
# builds it so. The release host is held stopped (SIGSTOP) while the first
# screenshot is taken, so the availability probe waits and no event reaches
# the page before it.
set -euo pipefail

repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:?usage: window-screenshots.sh BUILD_DIR OUT_DIR [PORT]}")
out=$(mkdir -p "${2:?usage: window-screenshots.sh BUILD_DIR OUT_DIR [PORT]}" && cd "$2" && pwd)
port=${3:-18443}
base_url="https://127.0.0.1:$port"
run="$build/window-screenshots-run"

say() { printf '==> %s\n' "$*"; }
die() { printf 'window-screenshots: %s\n' "$*" >&2; exit 1; }

cd "$repo"
say "Building the installer against $base_url"
cmake -S . -B "$build" -DZOVRA_MANIFEST_URL="$base_url/installer/latest.json" >/dev/null
cmake --build "$build" --target zovra-installer -j2 >"$build/window-screenshots-build.log" 2>&1 ||
  die "build failed (see $build/window-screenshots-build.log)"

rm -rf "$run"
mkdir -p "$run/home" "$run/tmp"
scripts/make-demo-release "$run/release" --size-mib 48 --base-url "$base_url" >/dev/null

cleanup() {
  local status=$?
  [[ -z ${host_pids:-} ]] || kill -CONT $host_pids 2>/dev/null || true
  [[ -z ${sandbox_pid:-} ]] || kill "$sandbox_pid" 2>/dev/null || true
  [[ -z ${xvfb_pid:-} ]] || kill "$xvfb_pid" 2>/dev/null || true
  scripts/release-host stop "$run/release" --state "$run/host" >/dev/null 2>&1 || true
  exit "$status"
}
trap cleanup EXIT

scripts/release-host start "$run/release" --port "$port" --state "$run/host" --rate 3m >/dev/null
# shellcheck source=/dev/null
source "$run/host/env"
master=$(<"$run/host/nginx.pid")
host_pids="$master $(pgrep -P "$master" | tr '\n' ' ')"

exec {display_fd}>"$run/display"
Xvfb -displayfd "$display_fd" -screen 0 1024x640x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
xvfb_pid=$!
exec {display_fd}>&-
for _ in $(seq 100); do [[ -s $run/display ]] && break; sleep 0.1; done
[[ -s $run/display ]] || die "Xvfb did not start"
export DISPLAY=":$(<"$run/display")"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export NO_AT_BRIDGE=1

# The release host answers nothing until the first screenshot is taken.
kill -STOP $host_pids

SANDBOX_HOME="$run/home" SANDBOX_TMPDIR="$run/tmp" \
  scripts/sandbox --ca-bundle "$RELEASE_HOST_BUNDLE" -- "$build/zovra-installer" >"$run/console.log" 2>&1 &
sandbox_pid=$!

wait_window() {
  local id
  for _ in $(seq $(($2 * 5))); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true)
    [[ -n $id ]] && { echo "$id"; return 0; }
    kill -0 "$sandbox_pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

window=$(wait_window "Zovra Installer" 90) || die "no installer window (see $run/console.log)"
eval "$(xdotool getwindowgeometry --shell "$window")" # X, Y, WIDTH, HEIGHT
# Keep the pointer off the rows (a row under it is highlighted).
xdotool mousemove 0 0
sleep 2 # fonts and icons
import -window "$window" "$out/1-before-events.png"
say "$out/1-before-events.png"
kill -CONT $host_pids
host_pids=""

scratch_bytes() {
  find "$run/tmp" -maxdepth 1 -type f -name 'zovra-installer-*' -printf '%s\n' 2>/dev/null | sort -n | tail -n1
}
for _ in $(seq 600); do
  bytes=$(scratch_bytes)
  ((${bytes:-0} > 30 * 1024 * 1024)) && break
  sleep 0.1
done
import -window "$window" "$out/2-downloading.png"
say "$out/2-downloading.png"
# The pointer over the second row highlights all of it, progress area
# included. (Not later: the modal success dialog takes the pointer's events.)
xdotool mousemove $((X + 400)) $((Y + 200))
sleep 0.3
import -window "$window" "$out/2-downloading-hover-second-row.png"
say "$out/2-downloading-hover-second-row.png"
xdotool mousemove 0 0

dialog=$(wait_window "Zovra Suite Installed" 300) || die "no success dialog (see $run/console.log)"
xdotool windowmove "$dialog" "$X" $((Y + HEIGHT + 16)) || true
xdotool mousemove 0 0
sleep 1 # the fill's 300 ms transition
import -window "$window" "$out/3-installed.png"
import -window root "$out/3-installed-with-dialog.png"
say "$out/3-installed.png"

# "Close" has the focus.
xdotool windowfocus --sync "$dialog" || true
xdotool key --clearmodifiers space
status=0
wait "$sandbox_pid" || status=$?
sandbox_pid=""
say "installer exited with status $status; console: $run/console.log"
