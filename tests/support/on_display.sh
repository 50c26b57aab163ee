#!/usr/bin/env bash
# Runs a command on a virtual X server of its own. Display numbers are tried from a random one
# upward, away from the low ones a desktop or a program without DISPLAY (which the framework
# points at :0) would use; a number in use makes the server exit at once, and the next is tried,
# so that any number of these can start together, here and in other builds.
set -u
dir=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT

number=$((200 + RANDOM % 700))
for attempt in $(seq 1 50); do
    : >"$dir/display"
    Xvfb ":$number" -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
    server=$!
    # The number is written, with its newline, once the server accepts connections.
    until [ "$(wc -l <"$dir/display")" -ge 1 ] || ! kill -0 "$server" 2>/dev/null; do
        sleep 0.05
    done
    [ "$(wc -l <"$dir/display")" -ge 1 ] && break
    wait "$server" 2>/dev/null
    server=
    number=$((number + 1))
done
if [ -z "$server" ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
fi

DISPLAY=":$number" "$@"
