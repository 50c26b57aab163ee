#!/usr/bin/env bash
# Starts the standalone program under a virtual X server, waits for its window, saves a
# screenshot of the screen and checks that the program is still running.
set -euo pipefail

if [ "${1:-}" != "--inner" ]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inner "$@"
fi

program=$(realpath "$2")
shot=$(realpath -m "$3")
mkdir -p "$(dirname "$shot")"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share"
cd "$home"

"$program" >"$home/program.log" 2>&1 &
pid=$!

shown() { xwininfo -root -tree 2>/dev/null | grep -q '"Calvor"'; }

for _ in $(seq 1 120); do
    shown && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.5
done
sleep 2

if ! kill -0 "$pid" 2>/dev/null; then
    echo "the program is no longer running"
    cat "$home/program.log"
    exit 1
fi
if ! shown; then
    echo "no window named Calvor was shown"
    cat "$home/program.log"
    kill "$pid"
    exit 1
fi

import -window root "$shot"
xwininfo -root -tree | grep '"Calvor"' | head -n 3
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "screenshot: $shot"
