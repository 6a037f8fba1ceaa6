#!/bin/sh
# The main job: the firmware engineer's loop on QEMU's Cortex-M3 board. A
# solution of a library and a program (memory map, section placement) is built
# in a plain and an LTO configuration; the generated linker script and the
# memory use are shown; the image is converted to Intel HEX, downloaded through
# the GDB client into QEMU started halted, verified and run to a breakpoint
# after the program has computed its summary; a struct and array elements are
# printed through the debugging information, one line stepped, and the
# program runs to its end with its semihosted output. A second session steps
# over a call, stops at a conditional breakpoint three calls deep, shows the
# backtrace and an outer frame's locals, finishes a function and watches the
# summary's checksum change. Then the project's debug
# settings drive a session, and the same loop runs from one script with
# `Build` and `TargetInterface`. QEMU is stopped by its process id on every
# way out.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}" "${SOURCE_DIR:?}"
FIX="$SOURCE_DIR/tests/integration/firmware_fixtures"
CC_FIX="$SOURCE_DIR/tests/integration/cc_fixtures"
dir="$DEMO_DIR/firmware"
rm -rf "$dir"
mkdir -p "$dir/stats" "$dir/app"
cd "$dir"
cp "$FIX/firmware.xml" .
cp "$FIX/stats.c" "$FIX/stats.h" stats/
cp "$FIX/main.c" "$CC_FIX/startup.c" "$CC_FIX/memory_map.xml" "$CC_FIX/placement.xml" app/

qpid=""
stop_qemu() {
    [ -n "$qpid" ] || return 0
    kill "$qpid" 2> /dev/null || true
    wait "$qpid" 2> /dev/null || true
    qpid=""
}
# QEMU halted on a fresh port, for each session.
restart_qemu() {
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    qemu-system-arm -M lm3s6965evb -S -gdb "tcp:127.0.0.1:$port" -nographic -monitor none -serial none \
        -semihosting-config enable=on,target=gdb > qemu.log 2>&1 &
    qpid=$!
}
trap stop_qemu EXIT
trap 'stop_qemu; exit 1' INT TERM

echo "--- the solution: library 'stats', program 'firmware', configurations Debug and LTO"
sed -n '/<solution/,/<\/solution>/p' firmware.xml
for config in Debug LTO; do
    echo
    echo "\$ orrin build firmware.xml --config $config --verbose   (progress, memory use, verdict)"
    "$ORRIN" build firmware.xml --config $config --verbose > build-$config.log 2>&1 \
        || { cat build-$config.log; exit 1; }
    grep -E '^\[|^  [A-Za-z]+: .* of .*%\)$|^Build (complete|failed)' build-$config.log
done
elf=app/Output/Debug/Exe/firmware.elf
echo
echo "\$ head -22 app/Output/Debug/Exe/firmware.ld   (generated from memory_map.xml and placement.xml)"
head -22 app/Output/Debug/Exe/firmware.ld
echo "..."
echo
echo "\$ orrin elf size app/Output/*/Exe/firmware.elf   (LTO drops what the program never calls)"
"$ORRIN" elf size app/Output/Debug/Exe/firmware.elf app/Output/LTO/Exe/firmware.elf

echo
echo "\$ orrin load convert $elf firmware.hex"
"$ORRIN" load convert "$elf" firmware.hex
echo "\$ head -4 firmware.hex; tail -2 firmware.hex"
head -4 firmware.hex
echo "..."
tail -2 firmware.hex

restart_qemu
echo
echo "\$ qemu-system-arm -M lm3s6965evb -S -gdb tcp:127.0.0.1:$port -nographic -semihosting-config enable=on,target=gdb &"
echo "\$ orrin target --target gdb:127.0.0.1:$port --elf $elf --set gdb_server_reset_command=system_reset \\"
echo "    -e 'download firmware.hex' -e 'verify firmware.hex' -e reset -e 'break report' -e continue \\"
echo "    -e 'print result' -e 'print result.checksum' -e 'print samples[5]' -e 'print samples[23]' \\"
echo "    -e step -e 'reg pc' -e continue"
"$ORRIN" target --target "gdb:127.0.0.1:$port" --elf "$elf" --set gdb_server_connect_timeout=10 \
    --set gdb_server_reset_command=system_reset \
    -e "download firmware.hex" -e "verify firmware.hex" -e reset -e "break report" -e "continue --timeout 30" \
    -e "print result" -e "print result.checksum" -e "print samples[5]" -e "print samples[23]" \
    -e step -e "reg pc" -e "continue --timeout 30"
stop_qemu

restart_qemu
echo
echo "--- source-level debugging of the same image: next over a call, a conditional breakpoint, a backtrace"
echo "    three frames deep with arguments, the locals of an outer frame, finish, a watchpoint that fires"
echo "\$ orrin target --target gdb:127.0.0.1:$port --elf $elf --set gdb_server_reset_command=system_reset \\"
echo "    -e 'download firmware.hex' -e reset -e 'break main' -e continue -e next \\"
echo "    -e 'break checksum_step if v < 0' -e continue -e bt -e 'frame 1' -e 'info locals' -e 'print *result' \\"
echo "    -e 'frame 0' -e finish -e 'delete checksum_step' -e 'watch result.checksum' -e continue -e 'info breakpoints'"
"$ORRIN" target --target "gdb:127.0.0.1:$port" --elf "$elf" --set gdb_server_connect_timeout=10 \
    --set gdb_server_reset_command=system_reset \
    -e "download firmware.hex" -e reset -e "break main" -e "continue --timeout 30" -e next \
    -e "break checksum_step if v < 0" -e "continue --timeout 30" -e bt -e "frame 1" -e "info locals" \
    -e "print *result" -e "frame 0" -e finish -e "delete checksum_step" -e "watch result.checksum" \
    -e "continue --timeout 30" -e "info breakpoints"
stop_qemu
echo
echo "\$ orrin dwarf print $elf 'sizeof(samples) / sizeof(samples[0])'"
"$ORRIN" dwarf print "$elf" 'sizeof(samples) / sizeof(samples[0])'

echo
echo "--- the project's debug settings (firmware.xml): entry point symbol Reset_Handler, startup completion"
echo "    point main, initial breakpoint report (in the LTO image only the clone report.constprop.0)"
restart_qemu
echo "\$ orrin target --solution firmware.xml --project firmware --config LTO --target gdb:127.0.0.1:$port \\"
echo "    --set gdb_server_reset_command=system_reset -e 'download app/Output/LTO/Exe/firmware.elf' -e reset \\"
echo "    -e continue -e 'reg pc' -e continue"
"$ORRIN" target --solution firmware.xml --project firmware --config LTO --target "gdb:127.0.0.1:$port" \
    --set gdb_server_connect_timeout=10 --set gdb_server_reset_command=system_reset \
    -e "download app/Output/LTO/Exe/firmware.elf" -e reset -e "continue --timeout 30" -e "reg pc" \
    -e "continue --timeout 30"
stop_qemu

echo
echo "--- the same loop from one script: Build builds, TargetInterface downloads, verifies, runs to report(), reads, steps"
cp "$FIX/loop.js" .
echo "\$ sed -n '/^check(Build/,\$p' loop.js"
sed -n '/^check(Build/,$p' loop.js
restart_qemu
echo "\$ orrin script --solution firmware.xml --project firmware --config Debug --target gdb:127.0.0.1:$port loop.js $elf"
"$ORRIN" script --solution firmware.xml --project firmware --config Debug --target "gdb:127.0.0.1:$port" \
    --set gdb_server_connect_timeout=10 loop.js "$elf"
stop_qemu
