#!/usr/bin/env bash
# The display script as ctest meets it: it hands its command a display of its own and passes the
# command's exit status on; terminated (as ctest ends an entry that outlasts its time), it ends
# its command, one that ignores the request too, and its X server, within seconds.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'pkill -KILL -f "$work/hung" 2>/dev/null; rm -rf "$work"' EXIT

fail() {
    echo "FAILED: $*"
    exit 1
}

# Polls a condition every 0.1 s for at most $1 seconds.
within() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
gone() { ! kill -0 "$1" 2>/dev/null || [ "$(ps -o stat= -p "$1" 2>/dev/null | cut -c1)" = Z ]; }
no_server_on() { ! pgrep -f "^Xvfb $1 " >/dev/null; }

"$here/on_display.sh" sh -c 'xdpyinfo >/dev/null && exit 3'
status=$?
[ "$status" -eq 3 ] || fail "the command's status 3 came back as $status (or it found no display)"

# A hung command: a copy of sleep under a name of its own, so that its processes can be found.
cp "$(command -v sleep)" "$work/hung"
for ignores in no yes; do
    rm -f "$work/started"
    "$here/on_display.sh" bash -c '[ "$2" = no ] || trap "" TERM; echo "$$ $DISPLAY" >"$1/started"; exec "$1/hung" 600' \
        _ "$work" "$ignores" &
    script=$!
    within 30 test -s "$work/started" || fail "the command did not start"
    read -r command display <"$work/started"
    pgrep -f "^Xvfb $display " >/dev/null || fail "no server found on $display"

    kill -TERM "$script"
    wait "$script"
    within 10 gone "$command" || fail "the command (ignoring TERM: $ignores) still runs after the script was terminated"
    within 10 no_server_on "$display" || fail "the server on $display still runs after the script was terminated"
    echo "terminated (command ignoring TERM: $ignores): command and server ended"
done
echo "passed: the command's display and status, and the cleanup on TERM"
