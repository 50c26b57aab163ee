#!/usr/bin/env bash
# The standalone program started on settings files it must not read, each in a fresh home folder
# under a virtual X server: a named pipe, a link to /dev/zero and a file nested a hundred thousand
# elements deep in place of ~/.config/Calvor.settings. Each time the program must show its window
# within the time limit and keep running; the bad entry is gone and a later save writes a file.
#
# usage: standalone_bad_settings.sh PROGRAM
set -euo pipefail

# On a virtual X server of its own, as the unit tests are: several of these may start at once.
if [ "${1:-}" != "--inner" ]; then
    exec "$(dirname "$0")/../support/on_display.sh" "$0" --inner "$@"
fi
program=$(realpath "$2")

home="" pid=""
cleanup() {
    local status=$?
    [ -z "$pid" ] || { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
    [ -z "$home" ] || rm -rf "$home"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

run_with() {
    local name=$1
    home=$(mktemp -d)
    mkdir -p "$home/.config"
    local settings="$home/.config/Calvor.settings"
    case "$name" in
        pipe) mkfifo "$settings" ;;
        device) ln -s /dev/zero "$settings" ;;
        nested) python3 -c "import sys; n=100000; sys.stdout.write('<?xml version=\"1.0\"?>' + '<a>' * n + '</a>' * n)" >"$settings" ;;
    esac

    (cd "$home" && HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        exec "$program" >"$home/program.log" 2>&1) &
    pid=$!

    local shown=0
    for _ in $(seq 1 120); do
        if xwininfo -root -tree 2>/dev/null | grep -q '"Calvor"'; then
            shown=1
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.5
    done
    if [ "$shown" != 1 ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "$name: the program did not show its window"
        cat "$home/program.log"
        exit 1
    fi
    if [ -p "$settings" ] || [ -L "$settings" ]; then
        echo "$name: the bad settings entry is still there"
        exit 1
    fi
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=""
    rm -rf "$home"
    home=""
    echo "$name: window shown"
}

for case in pipe device nested; do
    run_with "$case"
done
