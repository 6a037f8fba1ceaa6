#!/bin/sh
# SIGINT and SIGTERM sent to a running orrin: no hidden temporary file stays
# behind a write, the programs a script started (and what they started in
# turn) stop, and orrin ends by the signal.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Background jobs of a script start with SIGINT ignored, and a signal ignored
# at start stays ignored; give orrin the default action back.
start() {
    env --default-signal=INT "$ORRIN" "$@" &
    pid=$!
}

# wait_until CONDITION...: polls up to a minute, which only guards against a hang.
wait_until() {
    i=0
    while ! "$@"; do
        [ $i -lt 600 ] || { kill -9 "$pid" 2> /dev/null || true; fail "timed out waiting for: $*"; }
        sleep 0.1
        i=$((i + 1))
    done
}

# stop_with SIGNAL STATUS: signals orrin and checks that the signal ended it.
stop_with() {
    kill -s "$1" "$pid"
    status=0
    wait "$pid" || status=$?
    [ "$status" = "$2" ] || fail "status $status after SIG$1, wanted $2"
}

# Ended: gone, or a zombie its new parent has yet to reap.
ended() {
    state=$(sed -n 's/.*) \(.\).*/\1/p' "/proc/$1/stat" 2> /dev/null || true)
    [ -z "$state" ] || [ "$state" = Z ]
}

temporary_exists() {
    [ -n "$(find . -maxdepth 1 -name '.big.pkg.*.tmp')" ]
}

# A package of a large (sparse) file takes a while to write: the hidden
# temporary file exists until the signal, and nothing is left after it.
truncate -s 256M big.bin
for signal in TERM INT; do
    start pack create big.pkg big.bin --level 9 --quiet
    wait_until temporary_exists
    [ "$signal" = TERM ] && wanted=143 || wanted=130
    stop_with $signal $wanted
    leftovers=$(find . -name '.*.tmp')
    [ -z "$leftovers" ] || fail "SIG$signal left $leftovers"
    [ ! -e big.pkg ] || fail "SIG$signal left a package behind"
done

# A background program of a script, and the program that one started, stop
# with orrin.
grandchild=""
trap '[ -z "$grandchild" ] || kill "$grandchild" 2> /dev/null || true' EXIT
cat > background.js << 'JS'
HBSys.run("sh -c \"sleep 300 & echo $! > grandchild.pid; wait\"", false);
for (;;) {}
JS
for signal in TERM INT; do
    rm -f grandchild.pid
    start script background.js
    wait_until test -s grandchild.pid
    grandchild=$(cat grandchild.pid)
    [ "$signal" = TERM ] && wanted=143 || wanted=130
    stop_with $signal $wanted
    wait_until ended "$grandchild"
done
echo "signals: ok"
