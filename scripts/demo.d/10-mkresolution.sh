#!/bin/sh
# mkresolution on a small Cortex-M3 program built with arm-none-eabi-gcc -flto:
# IR objects, a plain startup object, a vendor archive and an archive of slim
# IR objects. Shows the resolution file, the two input lists and the log, then
# feeds them to GCC's LTO back end, links with plain ld and runs the program.
set -eu
: "${MKRESOLUTION:?}" "${DEMO_DIR:?}" "${SOURCE_DIR:?}"
fixtures="$SOURCE_DIR/tests/integration/mkresolution_fixtures"
dir="$DEMO_DIR/mkresolution"
mkdir -p "$dir"
sh "$fixtures/build.sh" "$dir"
cd "$dir"

printf '%s\n' startup.o main.o extras.o libhelper.a libvendor.a > files.txt
echo "\$ cat files.txt"
cat files.txt
echo "\$ mkresolution files.txt prog.res ld-inputs.txt lto-inputs.txt prog.log exported_api"
"$MKRESOLUTION" files.txt prog.res ld-inputs.txt lto-inputs.txt prog.log exported_api
for f in prog.res ld-inputs.txt lto-inputs.txt prog.log; do
    echo "--- $f"
    cat "$f"
done

flags="-mcpu=cortex-m3 -mthumb -O2 -ffreestanding"
echo "--- LTO back end, final link with arm-none-eabi-ld, run on qemu-system-arm (lm3s6965evb)"
# extras.o is left out of the program: it only shows the weak and keep-list rules above.
printf '%s\n' startup.o main.o libhelper.a libvendor.a > files.txt
"$MKRESOLUTION" files.txt prog.res ld-inputs.txt lto-inputs.txt prog.log
# shellcheck disable=SC2046
arm-none-eabi-gcc $flags -xlto -c -flto-partition=none -flinker-output=exec -fresolution=prog.res \
    $(tr -d '"' < lto-inputs.txt) -o lto-out.o
# shellcheck disable=SC2046
arm-none-eabi-ld -T "$fixtures/link.ld" -o prog.elf lto-out.o $(tr -d '"' < ld-inputs.txt)
timeout 60 qemu-system-arm -M lm3s6965evb -nographic -monitor none -serial none \
    -semihosting-config enable=on,target=native,chardev=console -chardev stdio,id=console \
    -kernel prog.elf 2> /dev/null
