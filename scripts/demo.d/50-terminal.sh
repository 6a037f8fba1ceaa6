#!/bin/sh
# A target's UART output seen through `orrin terminal`: socat stands in for
# the target on a pseudo-terminal.
set -eu
cd "$DEMO_DIR"
rm -f ttyDEMO
# Opening the port discards what was sent before, so the target waits a
# moment for the terminal (slow to start on a loaded machine).
cat > target.sh <<'TARGET'
sleep 1
echo "boot: clock 48 MHz"
echo "boot: app v1.2 ready"
sleep 3
TARGET
socat PTY,link=ttyDEMO,raw,echo=0 SYSTEM:'sh target.sh' &
peer=$!
i=0
while [ ! -e ttyDEMO ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
echo "\$ orrin terminal ttyDEMO --baud 115200 --idle-exit 1500 --log uart.log"
"$ORRIN" terminal ttyDEMO --baud 115200 --idle-exit 1500 --log uart.log < /dev/null
kill $peer 2>/dev/null || true
wait $peer 2>/dev/null || true
echo "(uart.log holds $(wc -l < uart.log) lines)"
