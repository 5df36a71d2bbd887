#!/bin/sh
# The X display wrapper (scripts/with-xvfb) as the X and web-engine test programs rely on it:
# the program gets a display and a D-Bus session bus that answers before its first call (so
# libdbus never forks the threaded program to start one), a bus it was given stays its bus (the
# keyring wrapper's), the private bus ends with the program, and the program's exit status is the
# wrapper's. Every step is bounded.
#   x_display_wrapper_test.sh <path of with-xvfb>
set -u
wrapper=$1
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
bus_answers() {
    DBUS_SESSION_BUS_ADDRESS=$1 timeout 20 dbus-send --session --reply-timeout=10000 \
        --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetId >/dev/null 2>&1
}
out=$(mktemp -d "${TMPDIR:-/tmp}/kx-xwrap.XXXXXX")
trap 'rm -rf "$out"' EXIT INT TERM

# No bus given: a private one, there before the program starts, gone after it.
env -u DBUS_SESSION_BUS_ADDRESS timeout 60 "$wrapper" sh -c '
    echo "$DISPLAY" >"$1/display"
    echo "${DBUS_SESSION_BUS_ADDRESS:-}" >"$1/bus"
    timeout 20 dbus-send --session --reply-timeout=10000 --print-reply \
        --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId \
        >/dev/null 2>&1 && echo yes >"$1/answered"' probe "$out"
status=$?
[ "$status" -eq 0 ] || fail "the probe under the wrapper ended with $status"
case $(cat "$out/display" 2>/dev/null) in
:[0-9]*) ;;
*) fail "no display: '$(cat "$out/display" 2>/dev/null)'" ;;
esac
private_bus=$(cat "$out/bus" 2>/dev/null)
[ -n "$private_bus" ] || fail "the program was given no session bus"
[ -f "$out/answered" ] || fail "the program's session bus did not answer"
if [ -n "$private_bus" ] && bus_answers "$private_bus"; then
    fail "the private bus outlived the program"
fi

# A bus given (the keyring wrapper's) stays the program's.
timeout 60 dbus-run-session -- sh -c '
    echo "$DBUS_SESSION_BUS_ADDRESS" >"$2/given"
    "$1" sh -c "echo \"\$DBUS_SESSION_BUS_ADDRESS\" >\"\$1/seen\"" probe "$2"' \
    outer "$wrapper" "$out"
status=$?
[ "$status" -eq 0 ] || fail "the wrapper under a given bus ended with $status"
given=$(cat "$out/given" 2>/dev/null)
seen=$(cat "$out/seen" 2>/dev/null)
[ -n "$given" ] && [ "$given" = "$seen" ] || fail "given bus '$given', the program saw '$seen'"

# The program's exit status is the wrapper's, with and without a bus given.
env -u DBUS_SESSION_BUS_ADDRESS timeout 60 "$wrapper" sh -c 'exit 3'
status=$?
[ "$status" -eq 3 ] || fail "exit status 3 came back as $status (no bus given)"
timeout 60 dbus-run-session -- "$wrapper" sh -c 'exit 4'
status=$?
[ "$status" -eq 4 ] || fail "exit status 4 came back as $status (bus given)"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "all checks passed"
