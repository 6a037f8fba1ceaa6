#!/bin/sh
# A target's UART output seen through `orrin terminal`: socat stands in for
# the target on a pseudo-terminal.
set -eu
cd "$DEMO_DIR"
rm -f ttyDEMO
socat PTY,link=ttyDEMO,raw,echo=0 SYSTEM:'sleep 0.3; printf "boot: clock 48 MHz\nboot: app v1.2 ready\n"; sleep 1' &
peer=$!
i=0
while [ ! -e ttyDEMO ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
echo "\$ orrin terminal ttyDEMO --baud 115200 --idle-exit 800 --log uart.log"
"$ORRIN" terminal ttyDEMO --baud 115200 --idle-exit 800 --log uart.log < /dev/null
wait $peer 2>/dev/null || true
echo "(uart.log holds $(wc -l < uart.log) lines)"
