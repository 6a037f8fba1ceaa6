#!/bin/sh
# orrin loader-sim as a script starts it: the address (or pseudo-terminal) is
# data on standard output, there at once and kept under --quiet; an --image
# that is not there names itself and the reason. (target_test.sh drives the
# simulator through downloads and its faults.)
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

SIM_PID=""
trap '[ -z "$SIM_PID" ] || kill "$SIM_PID" 2> /dev/null || true' EXIT

# Each row: the serving option, then the pattern the first line must match.
while IFS='|' read -r serve pattern; do
    rm -f sim.out  # the wait below must not see the last row's line
    # shellcheck disable=SC2086
    "$ORRIN" loader-sim $serve --quiet --dump dump.srec > sim.out 2> sim.err &
    SIM_PID=$!
    tries=0
    while [ ! -s sim.out ]; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] || fail "$serve: no first line: $(cat sim.err)"
        sleep 0.1
    done
    # The program keeps running: the line was flushed, not left in a buffer.
    kill -0 "$SIM_PID" || fail "$serve: the simulator is not running"
    grep -qx "$pattern" sim.out || fail "$serve: first line $(cat sim.out)"
    kill -TERM "$SIM_PID"
    status=0
    wait "$SIM_PID" || status=$?
    SIM_PID=""
    [ "$status" = 0 ] || fail "$serve: exit $status after SIGTERM: $(cat sim.err)"
    [ ! -s sim.err ] || fail "$serve: standard error under --quiet: $(cat sim.err)"
    [ -s dump.srec ] || fail "$serve: no --dump written"
    rm -f dump.srec
done << 'ROWS'
--tcp 127.0.0.1:0|listening on 127\.0\.0\.1:[0-9]*
--tcp 0|listening on 127\.0\.0\.1:[0-9]*
--pty|pty /dev/pts/[0-9]*
ROWS

status=0
"$ORRIN" loader-sim --tcp 0 --image missing.hex > sim.out 2> sim.err || status=$?
[ "$status" = 1 ] || fail "missing image: exit $status"
[ "$(cat sim.err)" = "orrin: loader-sim: cannot open missing.hex: No such file or directory" ] ||
    fail "missing image: $(cat sim.err)"
[ ! -s sim.out ] || fail "missing image: served anyway: $(cat sim.out)"
echo "loader-sim: ok"
