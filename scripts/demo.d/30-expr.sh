#!/bin/sh
# Debugger expressions: the values a watch window or a template condition
# would compute, evaluated without a target.
set -eu
: "${ORRIN:?}"
for expression in \
    '0x20000000 + 16 * 1024' \
    '(1 << 12) - 1' \
    '010 + 0b101' \
    '72000000 / 115200.0' \
    '0x40021000 + 0x18 == 0x40021018' \
    '"rev-b" == "rev-b"'; do
    printf '%-36s => %s\n' "$expression" "$("$ORRIN" expr "$expression")"
done
printf '%-36s => %s\n' "-x ~0x1F & 0xFFFFFFFF" "$("$ORRIN" expr -x '~0x1F & 0xFFFFFFFF')"
# Without a program loaded, names are reported rather than guessed at:
printf '%-36s => %s\n' "uart_baud * 2" "$("$ORRIN" expr 'uart_baud * 2' 2>&1 || true)"
