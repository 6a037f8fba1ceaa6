#!/bin/sh
# End to end: our resolution file and IR list drive GCC's LTO back end, the
# result links with plain arm-none-eabi-ld and the non-IR list, and the program
# runs on an emulated Cortex-M3. The program needs both an IR function called
# only from a plain archive member (pulled by a plain object's reference) and
# a slim IR object inside an archive.
set -eu
: "${MKRESOLUTION:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
fixtures="$SOURCE_DIR/tests/integration/mkresolution_fixtures"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"
sh "$fixtures/build.sh" "$WORK_DIR"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
flags="-mcpu=cortex-m3 -mthumb -O2 -ffreestanding"

printf '%s\n' startup.o main.o libhelper.a libvendor.a > files.txt
"$MKRESOLUTION" files.txt prog.res ld.txt lto.txt prog.log

# The lists hold one quoted path per line; these paths have no spaces.
lto_inputs=$(tr -d '"' < lto.txt)
ld_inputs=$(tr -d '"' < ld.txt)
# shellcheck disable=SC2086
arm-none-eabi-gcc $flags -xlto -c -flto-partition=none -flinker-output=exec -fresolution=prog.res \
    $lto_inputs -o lto_out.o
# shellcheck disable=SC2086
arm-none-eabi-ld -T "$fixtures/link.ld" -o prog.elf lto_out.o $ld_inputs 2> ld_errors.txt ||
    { cat prog.res ld_errors.txt >&2; fail "final link"; }

# Semihosting output goes to standard output through a chardev, away from QEMU's own messages.
if timeout 60 qemu-system-arm -M lm3s6965evb -nographic -monitor none -serial none \
    -semihosting-config enable=on,target=native,chardev=console -chardev stdio,id=console \
    -kernel prog.elf > run.txt 2> qemu_errors.txt; then
    :
else
    cat run.txt qemu_errors.txt >&2
    fail "program did not exit with status 0"
fi
grep -qx "main: running" run.txt || fail "no output from main: $(cat run.txt)"
grep -qx "program: pass" run.txt || fail "program failed: $(cat run.txt)"
echo "mkresolution link: ok"
