#!/usr/bin/env bash
# The standalone program as a player uses it, under a virtual X server and a JACK server on its
# dummy backend, with a fresh home folder:
#   1. the program starts on the JACK device that its settings file names;
#   2. a click draws the Open Diapason 8 of Manual I; holding A4 on the on-screen keyboard sounds
#      440 Hz at the program's JACK outputs (recorded and measured by calvor_standalone_probe);
#   3. "Set" and step "5" store the registration; the window's close button quits the program,
#      which saves its state into the settings file;
#   4. started again, the program shows the stop drawn and step 5 lit;
#   5. the window made as small as it may be (a 1024 x 600 console) keeps the sequencer's ">>"
#      inside it.
# Screenshots, the recording and the program's log go into OUTPUT_DIR.
#
# usage: standalone_play.sh PROGRAM PROBE OUTPUT_DIR
set -euo pipefail

# On a virtual X server of its own, as the unit tests are: several of these may start at once.
if [ "${1:-}" != "--inner" ]; then
    exec "$(dirname "$0")/../support/on_display.sh" "$0" --inner "$@"
fi
shift
program=$(realpath "$1")
probe=$(realpath "$2")
out=$(realpath -m "$3")
mkdir -p "$out"
rm -f "$out"/*.png "$out"/a4.wav "$out"/program.log "$out"/jackd.log

# The editor's size and the points the test uses, relative to the editor's top-left corner.
editor_w=1420 editor_h=640
knob_x=172 knob_y=302                 # Manual I, stop 1 "Open Diapason 8": an 86 x 86 cell
knob_face=("$((knob_x + 41)) $((knob_y + 10))" "$((knob_x + 20)) $((knob_y + 20))") # face, clear of the name
knob_click="$((knob_x + 43)) $((knob_y + 43))"
key_a4="750 630"                      # keyboard at x 294 (832 wide), y 570; A4 spans x 742..758
strip_x=207 strip_y=538               # sequencer strip, 26 high
set_button="$((strip_x + 25)) $((strip_y + 13))"
step_button() { echo "$((strip_x + 56 + 28 * ($1 - 1) + 12)) $((strip_y + 13))"; } # step n, from 1
step_probe() { echo "$((strip_x + 56 + 28 * ($1 - 1) + 3)) $((strip_y + 13))"; }  # left of its digit
header_spot="1405 15"                 # empty header, right of the panic button
small_w=1024 small_h=600              # the smallest console
small_forward="965 511"               # there: ">>" (strip at x 5, 1014 wide, y 498; 26-pixel steps)
close_button_from_right=18            # JUCE's title bar: the close button ends at the right border

work=$(mktemp -d)
jack_pid="" program_pid="" probe_pid=""
# Ends what this script started: politely, then by force after five seconds.
cleanup() {
    local status=$? pid deadline
    for pid in $probe_pid $program_pid $jack_pid; do
        kill "$pid" 2>/dev/null || true
    done
    deadline=$((SECONDS + 5))
    for pid in $probe_pid $program_pid $jack_pid; do
        while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [ ! -f "$work/program.log" ] || cp "$work/program.log" "$out/program.log"
    [ ! -f "$work/jackd.log" ] || cp "$work/jackd.log" "$out/jackd.log"
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Progress, with the seconds since the test began.
say() { echo "[${SECONDS}s] $*"; }

fail() {
    say "FAILED: $*"
    if [ -f "$work/program.log" ]; then
        echo "--- program log"
        tail -n 40 "$work/program.log"
    fi
    exit 1
}

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$work/cwd"
mkdir -m 700 "$XDG_RUNTIME_DIR"
cd "$work/cwd"
settings="$XDG_CONFIG_HOME/Calvor.settings"

# A private JACK server: its own name, so that parallel runs do not meet; clients never start one.
export JACK_DEFAULT_SERVER="calvor-e2e-$$-$RANDOM" JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime --timeout 5000 --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jack_pid=$!
jack_wait --wait --timeout 20 >"$work/jack_wait.log" 2>&1 || fail "the JACK server did not start: $(cat "$work/jackd.log")"

# The wrapper's device setup, as its audio settings dialog would store it: JACK, playing into the
# dummy backend's playback ports.
cat >"$settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""
                 audioDeviceRate="48000.0" audioDeviceOutChans="11"/>
  </VALUE>
</PROPERTIES>
EOF

# Polls a condition every 0.2 s for at most $1 seconds; gives up early when the program has ended.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        if [ -n "$program_pid" ] && ! kill -0 "$program_pid" 2>/dev/null; then
            fail "the program ended while waiting for: $*"
        fi
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

window=""
find_window() {
    window=$(xdotool search --onlyvisible --name '^Calvor$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ]
}

# Starts the program and finds its window and, when the window holds the console editor, the
# editor's top-left corner (ox, oy) within the window: JUCE draws the title bar itself, and the
# border is the same on the left, right and bottom.
start_program() {
    say "--- starting the program"
    "$program" >>"$work/program.log" 2>&1 &
    program_pid=$!
    wait_for 45 find_window || fail "no window named Calvor was shown"
    local X Y WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    win_x=$X win_y=$Y win_w=$WIDTH win_h=$HEIGHT
    local border=$(((win_w - editor_w) / 2))
    console=0
    if [ "$border" -ge 0 ] && [ "$border" -le 8 ] && [ $((win_w - 2 * border)) -eq "$editor_w" ] &&
        [ $((win_h - editor_h - 2 * border)) -ge 0 ] && [ $((win_h - editor_h - 2 * border)) -le 40 ]; then
        console=1
        ox=$border oy=$((win_h - editor_h - border))
        # Off the controls: the pointer starts in the middle of the screen (where the X server puts
        # it whenever its last client has gone), which would draw a knob there hovered.
        point_at "$header_spot"
    fi
    say "window ${win_w}x${win_h} at ${win_x},${win_y}; console editor: $([ "$console" = 1 ] && echo "at $ox,$oy" || echo "not found")"
}

snap() { import -window "$window" "$1"; }
# The colour (RRGGBB) at an editor point ("x y") in a screenshot.
colour_at() {
    local x y
    read -r x y <<<"$2"
    convert "$1" -format "%[hex:u.p{$((ox + x)),$((oy + y))}]" info:
}
# Moves the pointer to an editor point ("x y").
point_at() {
    local x y
    read -r x y <<<"$1"
    xdotool mousemove $((win_x + ox + x)) $((win_y + oy + y))
}
near() { # near RRGGBB RRGGBB tolerance: every channel within the tolerance
    local a=$1 b=$2 t=$3 i
    for i in 0 2 4; do
        local d=$((16#${a:i:2} - 16#${b:i:2}))
        [ "${d#-}" -le "$t" ] || return 1
    done
}
# Moves the pointer to an editor point and clicks; then parks it on the empty header, so that no
# control is drawn hovered.
click() {
    point_at "$1"
    xdotool click 1
    point_at "$header_spot"
}

stop_drawn() {
    snap "$work/now.png"
    local p
    for p in "${knob_face[@]}"; do
        near "$(colour_at "$work/now.png" "$p")" FFF000 6 || return 1
    done
}
# A lit step button is (223, 192, 54) with its saturation scaled by the look and feel (0.9, or
# 1.3 with the keyboard focus); an unlit one is (64, 51, 51).
step_lit() { near "$(colour_at "$work/now.png" "$(step_probe "$1")")" DFC036 60; }
only_step_lit() {
    snap "$work/now.png"
    local n
    for n in $(seq 1 8); do
        if [ "$n" = "$1" ]; then step_lit "$n" || return 1; else ! step_lit "$n" || return 1; fi
    done
}
header_is() { snap "$work/now.png" && near "$(colour_at "$work/now.png" "$header_spot")" "$1" 4; }

# Clicks the close button of JUCE's title bar, waits for the program to quit and checks that it
# ended normally.
close_window() {
    say "--- closing the window"
    xdotool mousemove $((win_x + win_w - close_button_from_right)) $((win_y + 15)) click 1
    local deadline=$((SECONDS + 30))
    while kill -0 "$program_pid" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || fail "the program did not quit after its close button was clicked"
        sleep 0.2
    done
    local status=0
    wait "$program_pid" || status=$?
    program_pid=""
    [ "$status" -eq 0 ] || fail "the program exited with status $status"
}

# Both writers of the settings file keep each other's keys, and the plug-in state is there.
check_settings() {
    grep -q 'deviceType="JACK"' "$settings" || fail "the settings file lost the JACK device setup"
    grep -q 'name="tuningFrequency"' "$settings" || fail "the settings file lacks the tuning"
    "$probe" state "$settings" >"$work/state.json" || fail "no plug-in state was saved on quit"
    jq -e 'type == "object"' "$work/state.json" >/dev/null || fail "the saved state is not a JSON object"
}

#--- First session ---------------------------------------------------------------------------
start_program
jack_connected() { jack_lsp -c 2>/dev/null | grep -A1 '^Calvor:out_1$' | grep -q 'system:playback_1'; }
wait_for 20 jack_connected || fail "the program's JACK outputs did not appear or are not connected: $(jack_lsp -c)"
say "JACK: Calvor:out_1 and out_2 play into system:playback"
[ "$console" = 1 ] || fail "the window is not the ${editor_w}x${editor_h} organ console"
wait_for 10 header_is 363533 || fail "the editor's header is not where the window's geometry puts it"
snap "$out/1-started.png"

click "$knob_click"
wait_for 10 stop_drawn || fail "the Open Diapason 8 knob of Manual I did not turn yellow"
say "stop drawn: Manual I, Open Diapason 8"

"$probe" listen --wav "$out/a4.wav" --ready "$work/probe.ready" --timeout 30 --expect 440 --cents 5 \
    Calvor:out_1 Calvor:out_2 >"$work/probe.log" 2>&1 &
probe_pid=$!
wait_for 20 test -f "$work/probe.ready" || fail "the recording client did not connect: $(cat "$work/probe.log")"
point_at "$key_a4"
xdotool mousedown 1
probe_status=0
wait "$probe_pid" || probe_status=$?
probe_pid=""
snap "$out/2-playing-a4.png"
xdotool mouseup 1
cat "$work/probe.log"
[ "$probe_status" -eq 0 ] || fail "A4 on the Open Diapason 8 did not sound at 440 Hz"

click "$set_button"
wait_for 10 header_is 0B0B0A || fail "\"Set\" did not cover the window for program mode"
click "$(step_button 5)"
wait_for 10 header_is 363533 || fail "step 5 did not end program mode"
wait_for 10 only_step_lit 5 || fail "step 5 is not the only lit step after storing into it"
snap "$out/3-stored-step-5.png"
say "registration stored into step 5"

close_window
check_settings
jq -e '.sequencer.current_step == 4 and .sequencer.dirty == false' "$work/state.json" >/dev/null ||
    fail "the saved state does not have step 5 current and unchanged: $(jq -c .sequencer.current_step,.sequencer.dirty "$work/state.json")"
jq -e '[.divisions[].stops[] | select(.enabled) | .name] == ["Open Diapason\n8"] and .divisions[2].stops[1].enabled' \
    "$work/state.json" >/dev/null || fail "the saved state does not have exactly Manual I's Open Diapason 8 drawn"
say "saved state: step 5 current, Manual I's Open Diapason 8 drawn"

#--- Second session: the same home folder ----------------------------------------------------
start_program
[ "$console" = 1 ] || fail "the second window is not the organ console"
wait_for 15 stop_drawn || fail "after the restart the Open Diapason 8 of Manual I is not drawn"
wait_for 10 only_step_lit 5 || fail "after the restart step 5 is not the lit step"
snap "$out/4-restarted.png"
say "restarted: the stop is drawn and step 5 is lit"

#--- The smallest window ---------------------------------------------------------------------
say "--- making the window as small as the console allows"
xdotool windowsize "$window" $((small_w + 2 * ox)) $((small_h + oy + ox))
window_is_small() {
    local WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(WIDTH|HEIGHT)=')"
    [ "$WIDTH" -eq $((small_w + 2 * ox)) ] && [ "$HEIGHT" -eq $((small_h + oy + ox)) ]
}
wait_for 10 window_is_small || fail "the window did not take the smallest console size"
win_w=$((small_w + 2 * ox)) win_h=$((small_h + oy + ox)) # for the close button
xdotool mousemove 0 0 # off the window: nothing drawn hovered
forward_shown() { snap "$work/now.png" && near "$(colour_at "$work/now.png" "$small_forward")" 46601A 16; }
wait_for 10 forward_shown || fail "at ${small_w}x${small_h} the sequencer's \">>\" is not where the layout puts it"
snap "$out/5-smallest-${small_w}x${small_h}.png"
say "smallest console: ${small_w}x${small_h}, \">>\" inside the window"
close_window

echo "passed: JACK device, stop knob, A4 at 440 Hz, sequencer step, close button, restored state, smallest window"
echo "screenshots: $out"
