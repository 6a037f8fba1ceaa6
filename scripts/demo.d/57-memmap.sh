#!/bin/sh
# A GNU ld script from an STM32-style project, first used by arm-none-eabi-gcc
# to link a small program, then converted by `orrin convert-ld`; and a
# register map with macros listed by `orrin memmap`.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}" "${SOURCE_DIR:?}"
dir="$DEMO_DIR/memmap"
mkdir -p "$dir"
cd "$dir"
cp "$SOURCE_DIR/src/builder/testdata/ld/stm32f407_flash.ld" .
cat > main.c <<'SRC'
#include <stdint.h>
extern uint32_t _estack;
void Reset_Handler(void);
__attribute__((section(".isr_vector"), used)) const void *g_pfnVectors[2] = {&_estack, Reset_Handler};
volatile int counter = 5;
int main(void) { for (;;) counter++; }
void Reset_Handler(void) { main(); }
SRC
echo "\$ arm-none-eabi-gcc -T stm32f407_flash.ld main.c -o blinky.elf && arm-none-eabi-size -A blinky.elf"
arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -nostartfiles --specs=nosys.specs -T stm32f407_flash.ld main.c -o blinky.elf
arm-none-eabi-size -A -x blinky.elf | grep -E '^\.(isr_vector|text|data|bss) '
echo "\$ orrin convert-ld stm32f407_flash.ld"
"$ORRIN" convert-ld stm32f407_flash.ld
echo "\$ cat stm32f407_flash.icf"
cat stm32f407_flash.icf
echo "\$ orrin memmap stm32f4_memory_map.xml --macros \"DEVICE=STM32F407;FLASH_SIZE=0x100000;HAS_CCM=1\" | head -20"
"$ORRIN" memmap "$SOURCE_DIR/src/builder/testdata/memmap/stm32f4_memory_map.xml" \
    --macros "DEVICE=STM32F407;FLASH_SIZE=0x100000;HAS_CCM=1" | head -20
