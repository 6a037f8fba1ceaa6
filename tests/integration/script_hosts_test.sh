#!/bin/sh
# orrin script running real scripts: output and arguments, uncaught
# exceptions, HBSys file operations and programs, BinaryFile on a real file,
# ElfFile on arm-none-eabi-gcc executables checked against nm, readelf and
# objcopy, and the console fed from a here-document.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"
fail() { echo "FAIL: $*" >&2; exit 1; }

# WScript.Echo and WScript.Arguments: everything after the file is the script's.
cat > hello.js <<'JS'
WScript.Echo("hello", WScript.Arguments.length, WScript.Arguments.join("|"));
JS
"$ORRIN" script hello.js a -v "b c" > out.txt
[ "$(cat out.txt)" = "hello 3 a|-v|b c" ] || fail "echo: $(cat out.txt)"

# An uncaught exception: one line with script, line, name and message; status 1.
printf 'WScript.Echo("before");\nvar x = 1;\nundefined();\n' > throw.js
status=0; "$ORRIN" script throw.js > out.txt 2> err.txt || status=$?
[ "$status" = 1 ] || fail "status $status for an uncaught exception"
[ "$(cat err.txt)" = "orrin: script: throw.js:3: TypeError: can only call function objects" ] ||
    fail "uncaught: $(cat err.txt)"
[ "$(cat out.txt)" = "before" ] || fail "output before the exception lost"
printf 'function f() {\n  throw new RangeError("too far");\n}\nf();\n' > range.js
status=0; "$ORRIN" script range.js 2> err.txt || status=$?
[ "$status" = 1 ] || fail "status $status for a thrown error"
[ "$(cat err.txt)" = "orrin: script: range.js:2: RangeError: too far" ] || fail "thrown error: $(cat err.txt)"
printf 'try {\n  null.x;\n} finally {\n  WScript.Echo("cleanup");\n}\n' > finally.js
status=0; "$ORRIN" script finally.js > out.txt 2> err.txt || status=$?
[ "$status" = 1 ] && [ "$(cat out.txt)" = "cleanup" ] || fail "finally before an uncaught exception"
grep -q "^orrin: script: finally.js:[0-9]*: TypeError: can't convert null to an object$" err.txt ||
    fail "uncaught after finally: $(cat err.txt)"

# Files: the script's work checked with the shell's tools.
cat > files.js <<'JS'
var dir = WScript.Arguments[0];
HBSys.makeDirectory(dir + "/out/logs");
HBSys.writeStringToFile(dir + "/out/a.txt", "line 1\n");
HBSys.appendStringToFile(dir + "/out/a.txt", "line 2\n");
HBSys.copyFile(dir + "/out/a.txt", dir + "/out/b.txt");
HBSys.renameFile(dir + "/out/b.txt", dir + "/out/logs/c.txt");
HBSys.writeByteArrayToFile(dir + "/out/bytes.bin", [0x7f, 0x45, 0x4c, 0x46]);
HBSys.writeStringToFile(dir + "/out/gone.txt", "x");
HBSys.removeFile(dir + "/out/gone.txt");
HBSys.makeDirectory(dir + "/out/empty");
HBSys.removeDirectory(dir + "/out/empty");
WScript.Echo(HBSys.fileSize(dir + "/out/a.txt"), HBSys.fileExists(dir + "/out/b.txt"),
             HBSys.readByteArrayFromFile(dir + "/out/bytes.bin").join(","));
try { HBSys.removeDirectory(dir + "/out"); } catch (e) { WScript.Echo(e.name + ": " + e.message); }
JS
"$ORRIN" script files.js "$WORK_DIR" > out.txt
printf 'line 1\nline 2\n' | cmp -s - out/a.txt || fail "written text"
cmp -s out/a.txt out/logs/c.txt || fail "copied and renamed file"
[ ! -e out/b.txt ] && [ ! -e out/gone.txt ] && [ ! -e out/empty ] || fail "removed files remain"
[ "$(od -An -tx1 out/bytes.bin | tr -d ' \n')" = "7f454c46" ] || fail "byte array file"
[ "$(head -1 out.txt)" = "14 false 127,69,76,70" ] || fail "file results: $(cat out.txt)"
grep -qx "Error: cannot remove directory $WORK_DIR/out: Directory not empty" out.txt || fail "error text: $(cat out.txt)"

# Programs: words without a shell; a shell only when the script runs one.
cat > run.js <<'JS'
var status = HBSys.run("printf \"%s;\" one \"two three\" *.js $HOME");
WScript.Echo(status, HBSys.getRunStdout());
WScript.Echo(HBSys.run('sh -c "echo piped | tr a-z A-Z; echo warn >&2; exit 3"'),
             HBSys.getRunStdout().replace("\n", ""), HBSys.getRunStderr().replace("\n", ""));
WScript.Echo(HBSys.run(["arm-none-eabi-size", "--version"]), HBSys.getRunStdout().indexOf("GNU size") >= 0);
JS
"$ORRIN" script run.js > out.txt
[ "$(sed -n 1p out.txt)" = '0 one;two three;*.js;$HOME;' ] || fail "run without a shell: $(sed -n 1p out.txt)"
[ "$(sed -n 2p out.txt)" = "3 PIPED warn" ] || fail "run with a shell: $(sed -n 2p out.txt)"
[ "$(sed -n 3p out.txt)" = "0 true" ] || fail "run of a tool: $(sed -n 3p out.txt)"

# BinaryFile: the CRC-32/BZIP2 check value, then an image stamped with its
# length and checksum whose original bytes stay as they were.
printf '123456789' > check.bin
seq 1 3000 > image.bin
cat > stamp.js <<'JS'
var f = new BinaryFile();
f.load(WScript.Arguments[0]);
WScript.Echo(f.crc32().toString(16));
f.load(WScript.Arguments[1]);
var n = f.length();
f.resize(n + 8, 0xFF);
f.pokeUint32(n, n);
f.pokeUint32(n + 4, f.crc32(0, n), false);
f.save(WScript.Arguments[2]);
WScript.Echo(n, f.peekBytes(n + 4, 4).join(","));
JS
"$ORRIN" script stamp.js check.bin image.bin stamped.bin > out.txt
[ "$(sed -n 1p out.txt)" = "fc891918" ] || fail "CRC check value: $(sed -n 1p out.txt)"
size=$(wc -c < image.bin)
head -c "$size" stamped.bin | cmp -s - image.bin || fail "stamped image changed its data"
[ "$(wc -c < stamped.bin)" = $((size + 8)) ] || fail "stamped size"
length=$(od -An -tu4 -j "$size" -N 4 --endian=little stamped.bin | tr -d ' ')
[ "$length" = "$size" ] || fail "stamped length $length"
crc=$(od -An -tu1 -j $((size + 4)) -N 4 stamped.bin | awk '{print $1","$2","$3","$4}')
[ "$(sed -n 2p out.txt)" = "$size $crc" ] || fail "stamped CRC: $(sed -n 2p out.txt) vs $crc"

# ElfFile on real executables: Thumb code in flash, .data stored in flash
# and run in RAM, in both byte orders.
cat > fw.c <<'C'
const unsigned magic = 0xC0FFEE11u;
unsigned table[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
volatile unsigned ticks;
int reset_handler(void) { for (;;) ticks += table[ticks & 3] + magic; }
C
cat > flash.ld <<'LD'
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K }
SECTIONS {
    .text : { *(.text*) *(.rodata*) } > FLASH
    .data : { *(.data*) } > RAM AT > FLASH
    .bss : { *(.bss*) *(COMMON) } > RAM
}
LD
CFLAGS="-mcpu=cortex-m3 -mthumb -O2 -nostdlib -nostartfiles -e reset_handler -T flash.ld"
arm-none-eabi-gcc $CFLAGS -o fw-le.elf fw.c
arm-none-eabi-gcc -mbig-endian $CFLAGS -o fw-be.elf fw.c
cat > elf.js <<'JS'
var e = new ElfFile();
e.load(WScript.Arguments[0]);
function hex(n) { return n === undefined ? "undefined" : n.toString(16); }
var magic = e.symbolValue("magic"), table = e.symbolValue("table");
var data = e.getSection(".data"), text = e.getSection(".text");
var load = e.findProgram(table);
WScript.Echo("entry", hex(e.getEntryPoint()), "little", e.isLittleEndian());
WScript.Echo("symbols", hex(magic), hex(table), hex(e.symbolValue("reset_handler")), hex(e.symbolValue("none")));
WScript.Echo("words", hex(e.peekUint32(magic)), hex(e.peekUint32(table + 4)));
WScript.Echo("data", hex(data.start), data.size, hex(load.start), load.size >= data.size);
WScript.Echo("crc", e.crc32(text.start, text.data.length) == HBSys.crc32(text.data));
e.pokeUint32(magic, 0x12345678);
e.pokeBytes(table, [0xAA, 0xBB], true);
e.save(WScript.Arguments[1]);
JS
for order in le be; do
    "$ORRIN" script elf.js fw-$order.elf patched-$order.elf > elf-$order.txt
    nmhex() { arm-none-eabi-nm fw-$order.elf | awk -v s="$1" '$3 == s { print $1 }' | sed 's/^0*//'; }
    entry=$(arm-none-eabi-readelf -h fw-$order.elf | awk '/Entry point/ { print $4 }' | sed 's/^0x//')
    little=true; [ $order = be ] && little=false
    # nm shows Thumb functions with bit 0 set; symbolValue gives the address.
    reset=$(printf '%x' $((0x$(nmhex reset_handler) & ~1)))
    grep -qx "entry $entry little $little" elf-$order.txt || fail "$order entry: $(cat elf-$order.txt)"
    grep -qx "symbols $(nmhex magic) $(nmhex table) $reset undefined" elf-$order.txt ||
        fail "$order symbols: $(grep symbols elf-$order.txt)"
    grep -qx "words c0ffee11 22222222" elf-$order.txt || fail "$order words: $(grep words elf-$order.txt)"
    grep -qx "data 20000000 16 20000000 true" elf-$order.txt || fail "$order data: $(grep data elf-$order.txt)"
    grep -qx "crc true" elf-$order.txt || fail "$order crc"
    # The patched file is still a good ELF file, changed where it was patched.
    arm-none-eabi-readelf -h patched-$order.elf > /dev/null || fail "$order patched file unreadable"
    arm-none-eabi-objcopy -O binary -j .rodata -j .text patched-$order.elf text.bin
    arm-none-eabi-objcopy -O binary -j .data patched-$order.elf data.bin
    if [ $order = le ]; then want=78563412 first=aabb1111; else want=12345678 first=aabb1111; fi
    od -An -tx1 text.bin | tr -d ' \n' | grep -q "$want" || fail "$order poked word not in the file"
    [ "$(od -An -tx1 -N 4 data.bin | tr -d ' \n')" = "$first" ] || fail "$order poked bytes in .data"
    [ "$(wc -c < patched-$order.elf)" = "$(wc -c < fw-$order.elf)" ] || fail "$order size changed"
done

# The console: one context for all lines, values printed, errors reported
# without leaving; statements may span lines.
status=0
"$ORRIN" script > console.out 2> console.err <<'JS' || status=$?
var a = 6
a * 7
function square(x) {
    return x * x;
}
square(a)
undefined()
'still ' + 'running'
WScript.Echo(HBSys.fileExists("fw.c"))
JS
printf '42\n36\nstill running\ntrue\n' | cmp -s - console.out || fail "console output: $(cat console.out)"
grep -qx 'line 7: TypeError: can only call function objects' console.err || fail "console error: $(cat console.err)"
[ "$status" = 1 ] || fail "console status $status after an error"
# SIGTERM to a running script stops the programs it started in the background
# and ends orrin by the signal.
cat > background.js <<'JS'
HBSys.writeStringToFile("sleep.pid", "" + HBSys.run("sleep 300", false));
for (;;) {}
JS
rm -f sleep.pid
"$ORRIN" script background.js &
orrin_pid=$!
i=0
while [ ! -s sleep.pid ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
[ -s sleep.pid ] || { kill $orrin_pid; fail "the background program did not start"; }
kill -TERM $orrin_pid
status=0; wait $orrin_pid || status=$?
[ "$status" = 143 ] || fail "status $status after SIGTERM"
sleep_pid=$(cat sleep.pid)
# Ended: gone, or a zombie its new parent has yet to reap.
state=R i=0
while [ $i -lt 100 ]; do
    state=$(sed -n 's/.*) \(.\).*/\1/p' /proc/$sleep_pid/stat 2> /dev/null || true)
    [ -z "$state" ] || [ "$state" = Z ] && break
    sleep 0.1; i=$((i + 1))
done
[ -z "$state" ] || [ "$state" = Z ] || { kill $sleep_pid; fail "sleep $sleep_pid outlived orrin"; }
echo "script hosts: ok"
