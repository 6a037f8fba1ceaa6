#!/bin/sh
# The main job on RISC-V: the same firmware built for an RV32 core through
# orrin build (riscv64-unknown-elf-gcc with picolibc, plain and LTO), its
# objects' relocations and memory use shown, then downloaded through the GDB
# client into qemu-system-riscv32 -M virt started halted, verified, run to a
# breakpoint (c.ebreak on a compressed instruction), the summary struct
# printed through the debugging information, one instruction stepped, and
# the program run to its end with its semihosted output. QEMU is stopped by
# its process id on every way out.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}" "${SOURCE_DIR:?}"
FIX="$SOURCE_DIR/tests/integration/firmware_fixtures"
CC_FIX="$SOURCE_DIR/tests/integration/cc_fixtures"
dir="$DEMO_DIR/firmware-rv32"
rm -rf "$dir"
mkdir -p "$dir/stats" "$dir/app"
cd "$dir"
cp "$FIX/rv32/firmware.xml" .
cp "$FIX/stats.c" "$FIX/stats.h" stats/
cp "$FIX/main.c" "$FIX/rv32/startup.c" "$FIX/rv32/memory_map.xml" "$CC_FIX/placement.xml" app/

qpid=""
stop_qemu() {
    [ -n "$qpid" ] || return 0
    kill "$qpid" 2> /dev/null || true
    wait "$qpid" 2> /dev/null || true
    qpid=""
}
trap stop_qemu EXIT
trap 'stop_qemu; exit 1' INT TERM

echo "--- the same solution for an RV32 core: only the tool chain and the start-up differ"
grep -E 'build_toolchain_prefix|build_target_options' firmware.xml
for config in Debug LTO; do
    echo
    echo "\$ orrin build firmware.xml --config $config --verbose   (progress, memory use, verdict)"
    "$ORRIN" build firmware.xml --config $config --verbose > build-$config.log 2>&1 \
        || { cat build-$config.log; exit 1; }
    grep -E '^\[|^  [A-Za-z]+: .* of .*%\)$|^Build (complete|failed)' build-$config.log
done
elf=app/Output/Debug/Exe/firmware.elf
echo
echo "\$ orrin elf header $elf | tail -1"
"$ORRIN" elf header "$elf" | tail -1
echo "\$ orrin elf size app/Output/*/Exe/firmware.elf"
"$ORRIN" elf size app/Output/Debug/Exe/firmware.elf app/Output/LTO/Exe/firmware.elf
echo "\$ orrin elf relocations 'app/Output/firmware Debug/Obj/main.o' | head -6"
"$ORRIN" elf relocations "app/Output/firmware Debug/Obj/main.o" | head -6
echo "\$ orrin dwarf type 'app/Output/firmware Debug/Obj/main.o' 'struct summary'   (DWARF of an object, filled by its relocations)"
"$ORRIN" dwarf type "app/Output/firmware Debug/Obj/main.o" "struct summary"

"$ORRIN" load convert "$elf" firmware.hex 2> /dev/null
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
qemu-system-riscv32 -M virt -bios none -S -gdb "tcp:127.0.0.1:$port" -nographic -monitor none -serial none \
    -semihosting-config enable=on,target=gdb > qemu.log 2>&1 &
qpid=$!
echo
echo "\$ qemu-system-riscv32 -M virt -bios none -S -gdb tcp:127.0.0.1:$port -nographic -semihosting-config enable=on,target=gdb &"
echo "\$ orrin target --target gdb:127.0.0.1:$port --elf $elf \\"
echo "    -e 'download $elf' -e 'verify firmware.hex' -e 'break report' -e continue \\"
echo "    -e 'print result' -e 'print samples[5]' -e step -e 'reg pc' -e continue"
"$ORRIN" target --target "gdb:127.0.0.1:$port" --elf "$elf" --set gdb_server_connect_timeout=10 \
    -e "download $elf" -e "verify firmware.hex" -e "break report" -e "continue --timeout 30" \
    -e "print result" -e "print samples[5]" -e step -e "reg pc" -e "continue --timeout 30"
stop_qemu
