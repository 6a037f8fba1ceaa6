#!/bin/sh
# A target's UART output seen through `orrin terminal`: socat stands in for
# the target on a pseudo-terminal.
set -eu
cd "$DEMO_DIR"
rm -f ttyDEMO
cat > target.sh <<'TARGET'
sleep 0.3
echo "boot: clock 48 MHz"
echo "boot: app v1.2 ready"
sleep 2
TARGET
socat PTY,link=ttyDEMO,raw,echo=0 SYSTEM:'sh target.sh' &
peer=$!
i=0
while [ ! -e ttyDEMO ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
echo "\$ orrin terminal ttyDEMO --baud 115200 --idle-exit 800 --log uart.log"
"$ORRIN" terminal ttyDEMO --baud 115200 --idle-exit 800 --log uart.log < /dev/null
kill $peer 2>/dev/null || true
wait $peer 2>/dev/null || true
echo "(uart.log holds $(wc -l < uart.log) lines)"
