#!/bin/sh
# orrin convert-ld on GNU ld scripts that arm-none-eabi-ld accepts, and
# orrin memmap on a memory-map file with macros.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_line() { grep -qxF -- "$2" "$1" || fail "$1 lacks [$2]: $(cat "$1")"; }

LD="$SOURCE_DIR/src/builder/testdata/ld"
MM="$SOURCE_DIR/src/builder/testdata/memmap"
cp "$LD/stm32f407_flash.ld" "$LD/nrf52840_xxaa.ld" "$LD/nrf_common.ld" .

# The scripts are real: the Arm linker lays out a small program with them.
cat > stm.c <<'SRC'
#include <stdint.h>
extern uint32_t _estack;
void Reset_Handler(void);
__attribute__((section(".isr_vector"), used)) const void *g_pfnVectors[2] = {&_estack, Reset_Handler};
volatile int counter = 5;
int zeroed;
int main(void) { for (;;) counter += zeroed; }
void Reset_Handler(void) { main(); }
SRC
sed -e 's/g_pfnVectors/__isr_vector/' -e 's/_estack/__StackTop/g' stm.c > nrf.c
arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -nostartfiles --specs=nosys.specs -T stm32f407_flash.ld stm.c -o stm.elf
arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -nostartfiles --specs=nosys.specs -L. -T nrf52840_xxaa.ld nrf.c -o nrf.elf

# Where ld put .isr_vector/.text and .data must be where the configuration's regions start.
section_address() { arm-none-eabi-objdump -h "$1" | awk -v s="$2" '$2 == s { print "0x" $4 }'; }
[ "$(printf '%d' "$(section_address stm.elf .isr_vector)")" = "$(printf '%d' 0x8000000)" ] || fail "ld placed .isr_vector elsewhere"
[ "$(printf '%d' "$(section_address stm.elf .data)")" = "$(printf '%d' 0x20000000)" ] || fail "ld placed .data elsewhere"
[ "$(printf '%d' "$(section_address nrf.elf .text)")" = 0 ] || fail "ld placed nrf .text elsewhere"

"$ORRIN" convert-ld stm32f407_flash.ld > stm.out 2> stm.err
cmp stm32f407_flash.icf "$LD/stm32f407_flash.icf.expected" || fail "stm32 .icf differs: $(cat stm32f407_flash.icf)"
expect_line stm32f407_flash.icf "define region FLASH = [0x8000000 size 0x100000];"
expect_line stm32f407_flash.icf "define region RAM = [0x20000000 size 0x20000];"
expect_line stm32f407_flash.icf "place in RAM { section .data, section .data.*, section .RamFunc* };"
expect_line stm.err "wrote stm32f407_flash.icf"
if grep -q "^wrote" stm.out; then fail "status line among the properties"; fi
expect_line stm.out "arm_linker_stack_size = 1024"
expect_line stm.out "arm_linker_heap_size = 512"
expect_line stm.out "linker_keep_symbols = g_pfnVectors"
expect_line stm.out "linker_section_placements_segments = CCMRAM RWX 0x10000000 0x10000;RAM RWX 0x20000000 0x20000;FLASH RX 0x8000000 0x100000"

"$ORRIN" convert-ld nrf52840_xxaa.ld > nrf.out
cmp nrf52840_xxaa.icf "$LD/nrf52840_xxaa.icf.expected" || fail "nrf .icf differs: $(cat nrf52840_xxaa.icf)"
expect_line nrf.out "linker_keep_symbols = __isr_vector"
expect_line nrf.out "arm_linker_stack_size = 8192"

# A flash that starts with a boot-configuration block: the vector table
# symbol is still one the startup code defines, never a section name.
cat > boot.ld <<'LD'
MEMORY { FLASH (rx) : ORIGIN = 0x60000000, LENGTH = 8M
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 128K }
SECTIONS {
  .boot_hdr : { KEEP(*(.boot_hdr.conf)) KEEP(*(.boot_hdr.ivt)) } > FLASH
  .interrupts : { . = ALIGN(4); KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text*) } > FLASH
}
LD
"$ORRIN" convert-ld boot.ld > boot.out 2> /dev/null
expect_line boot.out "linker_keep_symbols = __isr_vector"

# With a solution the properties land on the project's Common configuration.
mkdir -p proj
cp stm32f407_flash.ld proj/
cat > proj/board.xml <<'XML'
<!DOCTYPE Orrin_Project_File>
<solution Name="Board">
  <project Name="Blinky">
    <configuration Name="Common" linker_additional_options="--gc-sections" />
    <configuration Name="Debug" />
  </project>
</solution>
XML
"$ORRIN" convert-ld proj/stm32f407_flash.ld --solution proj/board.xml --project Blinky > sol.out 2> sol.err
[ ! -s sol.out ] || fail "data on standard output: $(cat sol.out)"
expect_line sol.err "set the link properties of project Blinky (configuration Common) in proj/board.xml"
get() { "$ORRIN" project get proj/board.xml /Blinky "$1" --config Debug; }
[ "$(get link_linker_script_file)" = "stm32f407_flash.icf" ] || fail "script file: $(get link_linker_script_file)"
[ "$(get linker_additional_options)" = "--gc-sections;--no-auto-es-region-symbols" ] || fail "options: $(get linker_additional_options)"
[ "$(get linker_output_format)" = "hex" ] || fail "output format"
[ -f proj/stm32f407_flash.icf ] || fail "no .icf beside the script"

# Errors; a file that cannot be opened is named with the system's reason.
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    if "$ORRIN" $args > /dev/null 2> err.txt; then fail "$args succeeded"; fi
    expect_line err.txt "$message"
done <<'CASES'
convert-ld missing.ld|orrin: convert-ld: Cannot open missing.ld for reading: No such file or directory
convert-ld stm32f407_flash.ld --solution gone.xml --project Blinky|orrin: convert-ld: gone.xml does not exist
memmap missing.xml|orrin: memmap: cannot open missing.xml: No such file or directory
memmap missing.xml --json|orrin: memmap: cannot open missing.xml: No such file or directory
CASES
# --quiet drops the status line and keeps the data and the warnings.
"$ORRIN" convert-ld stm32f407_flash.ld --quiet > quiet.out 2> quiet.err
grep -v "^wrote " stm.err | cmp -s - quiet.err && cmp -s quiet.out stm.out || fail "--quiet: $(cat quiet.err)"
if "$ORRIN" convert-ld stm32f407_flash.ld --solution proj/board.xml --project Nope 2> err.txt; then fail "unknown project accepted"; fi
grep -q "^orrin: convert-ld: no project Nope" err.txt || fail "unknown project message: $(cat err.txt)"

# A memory map with macros and an included register file.
"$ORRIN" memmap "$MM/stm32f4_memory_map.xml" --macros "DEVICE=STM32F407;FLASH_SIZE=0x100000;HAS_CCM=1" > map.out
expect_line map.out "Root STM32F407"
expect_line map.out "  segment FLASH  0x08000000-0x080FFFFF  size 0x100000  read-only"
expect_line map.out "  segment CCM  0x10000000-0x1000FFFF  size 0x10000"
expect_line map.out "    group GPIOB  0x40020400-0x400207FF  size 0x400  \"General-purpose I/O port B\""
expect_line map.out "      register GPIOB_IDR  0x40020410  size 4  read-only"
expect_line map.out "        field MODER15  bits 31:30"
"$ORRIN" memmap "$MM/stm32f4_memory_map.xml" --macros "DEVICE=STM32F401;FLASH_SIZE=256*1024" > map2.out
expect_line map2.out "  segment FLASH  0x08000000-0x0803FFFF  size 0x40000  read-only"
if grep -q "segment CCM" map2.out; then fail "CCM listed without HAS_CCM"; fi
# --json: the same nodes as a tree, numbers as numbers.
"$ORRIN" memmap "$MM/stm32f4_memory_map.xml" --macros "DEVICE=STM32F407;FLASH_SIZE=0x100000;HAS_CCM=1" --json > map.json
python3 - map.json <<'PY' || fail "memmap --json: $(head -c 600 map.json)"
import json, sys
d = json.load(open(sys.argv[1]))
assert d["root"] == "Root" and d["name"] == "STM32F407", d
segments = {n["name"]: n for n in d["nodes"] if n["kind"] == "segment"}
flash = segments["FLASH"]
assert (flash["address"], flash["size"], flash["access"]) == (0x08000000, 0x100000, "read-only"), flash
assert segments["CCM"]["access"] == "read-write", segments["CCM"]
def find(nodes, kind, name):
    for n in nodes:
        if n["kind"] == kind and n["name"] == name:
            return n
        found = find(n["children"], kind, name)
        if found:
            return found
gpiob = find(d["nodes"], "group", "GPIOB")
assert (gpiob["address"], gpiob["size"], gpiob["description"]) == (0x40020400, 0x400, "General-purpose I/O port B"), gpiob
idr = find(gpiob["children"], "register", "GPIOB_IDR")
assert (idr["address"], idr["size"], idr["access"]) == (0x40020410, 4, "read-only"), idr
field = find(d["nodes"], "field", "MODER15")
assert (field["bit_offset"], field["bit_width"]) == (30, 2), field
PY
# A start that does not evaluate is an error with its line; the rest is listed.
printf '<Root>\n  <MemorySegment name="FLASH" start="1/0" size="0x1000"/>\n  <MemorySegment name="RAM" start="0x20000000"/>\n</Root>\n' > badstart.xml
status=0; "$ORRIN" memmap badstart.xml > bad.out 2> err.txt || status=$?
[ "$status" = 1 ] || fail "bad start: exit $status"
expect_line err.txt 'orrin: memmap: badstart.xml:2: start "1/0" of MemorySegment "FLASH" is not a 32-bit number'
expect_line bad.out "  segment RAM  0x20000000"

# Forty defines that each double the last: the load fails with the reason.
{ printf '<Root><define name="m0" value="0123456789abcdef"/>'
  i=1; while [ $i -le 40 ]; do printf '<define name="m%d" value="$(m%d)$(m%d)"/>' $i $((i - 1)) $((i - 1)); i=$((i + 1)); done
  printf '<MemorySegment name="$(m40)"/></Root>\n'; } > doubling.xml
status=0; "$ORRIN" memmap doubling.xml > /dev/null 2> err.txt || status=$?
[ "$status" = 1 ] || fail "doubling: exit $status"
[ "$(cat err.txt)" = 'orrin: memmap: cannot load doubling.xml: XmlPP::processConditionals(): macro expansion of "$(m20)$(m20)" exceeds the limit of 16 MiB' ] ||
    fail "doubling: $(head -c 300 err.txt)"

# 2,000 chained doublings overflow 64 bits: no stack size of 0, but a warning with the line.
{ echo 'MEMORY { RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 8K }'
  echo 's0 = 1;'
  awk 'BEGIN { for (i = 1; i <= 2000; i++) printf "s%d = s%d * 2;\n", i, i - 1 }'
  echo '_Min_Stack_Size = s2000;'; } > chain.ld
"$ORRIN" convert-ld chain.ld > chain.out 2> err.txt
expect_line err.txt "orrin: convert-ld: warning: line 2003: _Min_Stack_Size is not a constant of at most 32 bits; arm_linker_stack_size is not set"
if grep -q arm_linker_stack_size chain.out; then fail "stack size set: $(grep arm_linker_stack_size chain.out)"; fi

# The configuration never overwrites its own script, by name or by a hard link.
cp stm32f407_flash.ld board.icf
ln stm32f407_flash.ld hard.ld && ln stm32f407_flash.ld hard.icf
for script in board.icf hard.ld; do
    if "$ORRIN" convert-ld "$script" 2> err.txt; then fail "$script overwritten"; fi
    grep -qF "$script: the configuration would be written over the script itself" err.txt || fail "$script: $(cat err.txt)"
done
cmp -s board.icf stm32f407_flash.ld && cmp -s hard.icf "$LD/stm32f407_flash.ld" || fail "a script was changed"

echo "memmap: ok"
