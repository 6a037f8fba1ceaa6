#!/bin/sh
# `orrin elf` against the GNU tools on real Arm output: section headers,
# program headers, symbols and the header compared field by field with
# arm-none-eabi-readelf and arm-none-eabi-nm, for a little-endian Thumb
# executable whose .data is stored in flash and runs in RAM, a big-endian one,
# and an Arm-mode relocatable object; then the errors for broken files.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
READELF=arm-none-eabi-readelf
NM=arm-none-eabi-nm
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cat > app.cpp <<'CPP'
namespace motor {
struct Drive {
    int speed;
    int start(int s);
    static long stop(const char* why, unsigned code);
};
int Drive::start(int s) { speed = s; return s * 2; }
long Drive::stop(const char* why, unsigned code) { return why[0] + code; }
}
volatile unsigned ticks;
unsigned pattern[16] = {1, 2, 3, 4};
static int helper(int x) { return x + ticks; }
extern "C" int reset_handler(void) {
    motor::Drive d;
    int r = 0;
    for (;;) {
        r += d.start(helper(pattern[ticks & 15])) + motor::Drive::stop("x", r);
        ticks = r;
    }
}
CPP
# .data runs in RAM but is stored in flash: two PT_LOAD headers whose second
# has a physical address different from its virtual one.
cat > flash.ld <<'LD'
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 16K }
SECTIONS {
    .text : { *(.text*) *(.rodata*) } > FLASH
    .data : { *(.data*) } > RAM AT > FLASH
    .bss : { *(.bss*) *(COMMON) } > RAM
}
LD
CXXFLAGS="-O2 -nostdlib -nostartfiles -fno-exceptions -fno-rtti -e reset_handler"
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb $CXXFLAGS -T flash.ld -o thumb-le.elf app.cpp
arm-none-eabi-gcc -mbig-endian -mcpu=cortex-m3 -mthumb $CXXFLAGS -T flash.ld -o thumb-be.elf app.cpp
arm-none-eabi-gcc -marm -mcpu=arm7tdmi -O2 -fno-exceptions -fno-rtti -c -o arm.o app.cpp

# Section header lines, which follow the GNU layout.
check_sections() {
    "$ORRIN" elf sections "$1" | grep '^  \[ *[0-9]' > ours.sections
    $READELF -SW "$1" | grep '^  \[ *[0-9]' > theirs.sections
    diff theirs.sections ours.sections || fail "section headers of $1 differ"
}

# Program headers as numbers: type offset vaddr paddr filesz memsz flags align.
numbers() {
    while read -r type offset vaddr paddr filesz memsz rest; do
        flags=$(echo "$rest" | sed 's/ *0x[0-9a-fA-F]*$//; s/ //g')
        align=$(echo "$rest" | awk '{print $NF}')
        echo "${type#PT_} $((offset)) $((vaddr)) $((paddr)) $((filesz)) $((memsz)) $flags $((align))"
    done
}
check_programs() {
    "$ORRIN" elf programs "$1" | sed -n '3,$p' | numbers > ours.programs
    $READELF -lW "$1" | awk '/^  [A-Z_]+ +0x/' | numbers > theirs.programs
    [ -s theirs.programs ] || fail "readelf shows no program headers for $1"
    diff theirs.programs ours.programs || fail "program headers of $1 differ"
}

# Named symbols (not empty, not $..., .... or !...) as value size type bind ndx name.
check_symbols() {
    "$ORRIN" elf symbols "$1" | sed -n '3,$p' |
        awk '{sub(/^0x/, "", $2); print tolower($2), $4, $5, $6, $7, $9}' | LC_ALL=C sort > ours.symbols
    $READELF -sW "$1" | awk '$1 ~ /^[0-9]+:$/ && NF >= 8 && $8 !~ /^[$.!]/ {print $2, $3, $4, $5, $7, $8}' |
        LC_ALL=C sort > theirs.symbols
    [ -s theirs.symbols ] || fail "readelf shows no named symbols for $1"
    diff theirs.symbols ours.symbols || fail "symbols of $1 differ"
}

# nm prints Thumb functions at their address with bit 0 clear, as our Address
# column does, and the demangled names with -C.
check_nm() {
    "$ORRIN" elf symbols --demangle "$1" | sed -n '3,$p' |
        awk '$5 != "FILE" {print tolower(substr($0, 21, 8)) substr($0, 66)}' | LC_ALL=C sort > ours.nm
    $NM -C "$1" | cut -c1-8,12- | LC_ALL=C sort > theirs.nm
    diff theirs.nm ours.nm || fail "nm -C and our demangled symbols of $1 differ"
}

for f in thumb-le.elf thumb-be.elf arm.o; do
    check_sections "$f"
    check_symbols "$f"
    check_nm "$f"
done
check_programs thumb-le.elf
check_programs thumb-be.elf
"$ORRIN" elf programs arm.o | grep -q PT_ && fail "a relocatable object has no program headers"

# The LMA of .data differs from its VMA.
"$ORRIN" elf programs thumb-le.elf | grep -q 'PT_LOAD      0x[0-9a-f]* 0x20000000 0x080' ||
    fail ".data is not loaded in flash"

# Header fields.
for f in thumb-le.elf thumb-be.elf arm.o; do
    entry=$($READELF -h "$f" | awk '/Entry point address/ {print $4}')
    "$ORRIN" elf header "$f" > header.txt
    [ "$(head -1 header.txt)" = "ELF Header:" ] || fail "header report title"
    grep -qx "e_entry     : $(printf '0x%X' "$entry")" header.txt || fail "entry point of $f"
    grep -qx "e_machine   : 0x28" header.txt || fail "machine of $f"
done
grep -qx "EI_DATA     : ELFDATA2MSB" header.txt && fail "arm.o is little-endian"
"$ORRIN" elf header thumb-be.elf | grep -qx "EI_DATA     : ELFDATA2MSB" || fail "big-endian data"

# Thumb and Arm classification.
"$ORRIN" elf symbols thumb-le.elf | grep -Eq ' FUNC +GLOBAL +[0-9]+ Thumb reset_handler$' ||
    fail "reset_handler is not Thumb code"
"$ORRIN" elf symbols arm.o | grep -Eq ' FUNC +GLOBAL +[0-9]+ ARM +reset_handler$' ||
    fail "reset_handler in arm.o is not Arm code"
"$ORRIN" elf symbols --all arm.o | grep -Eq ' Data  \$a$' || fail "mapping symbols are listed with --all"

# ELF as a load file: the download image (program headers at their load
# addresses) matches what objcopy extracts.
"$ORRIN" load info thumb-le.elf | grep -q "elf" || fail "load info does not know ELF"
"$ORRIN" load convert thumb-le.elf ours.hex --to hex
arm-none-eabi-objcopy -O ihex thumb-le.elf theirs.hex
srec_cmp ours.hex -intel theirs.hex -intel || fail "ELF to Intel HEX differs from objcopy"

# Broken files: the reader's messages and exit status 1.
head -c 200 thumb-le.elf > truncated.elf
expect_error() {
    if "$ORRIN" elf sections "$1" > /dev/null 2> error.txt; then fail "$1 was accepted"; fi
    grep -qx "orrin: elf sections: $2" error.txt || { cat error.txt >&2; fail "message for $1"; }
}
expect_error truncated.elf "truncated ELF file: truncated.elf"
expect_error app.cpp "invalid ELF file: app.cpp"
expect_error missing.elf "cannot open missing.elf"
echo "elf: all checks passed"
