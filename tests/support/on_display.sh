#!/usr/bin/env bash
# Runs a command on a virtual X server of its own. Display numbers are tried from a random one
# upward, away from the low ones a desktop or a program without DISPLAY (which the framework
# points at :0) would use; a number in use makes the server exit at once, and the next is tried,
# so that any number of these can start together, here and in other builds.
#
# The command and the server end with this script: when the command ends, and when the script is
# interrupted or terminated (as ctest terminates an entry that outlasts its time), the command is
# asked to end and, five seconds later, killed; then the server. Should the script itself be
# killed outright, the server still ends by itself once its last client has gone for
# ON_DISPLAY_LINGER seconds (30 by default), long enough for a script that starts programs one
# after another.
set -u
dir=$(mktemp -d)
server="" command_pid=""

# Ends a process of ours: politely, then by force after five seconds.
end_process() {
    local pid=$1 deadline=$((SECONDS + 5))
    kill "$pid" 2>/dev/null || return 0
    while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}
cleanup() {
    [ -z "$command_pid" ] || end_process "$command_pid"
    [ -z "$server" ] || end_process "$server"
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

number=$((200 + RANDOM % 700))
for attempt in $(seq 1 50); do
    : >"$dir/display"
    Xvfb ":$number" -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -terminate "${ON_DISPLAY_LINGER:-30}" \
        3>"$dir/display" 2>"$dir/log" &
    server=$!
    # The number is written, with its newline, once the server accepts connections.
    until [ "$(wc -l <"$dir/display")" -ge 1 ] || ! kill -0 "$server" 2>/dev/null; do
        sleep 0.05
    done
    [ "$(wc -l <"$dir/display")" -ge 1 ] && break
    wait "$server" 2>/dev/null
    server=""
    number=$((number + 1))
done
if [ -z "$server" ]; then
    echo "Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
fi

# In the background, so that a signal reaches the traps at once (bash runs them only once a
# command in the foreground has ended); its standard input stays the script's.
DISPLAY=":$number" "$@" <&0 &
command_pid=$!
wait "$command_pid"
status=$?
command_pid=""
exit "$status"
