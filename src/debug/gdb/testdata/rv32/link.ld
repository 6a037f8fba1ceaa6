/* QEMU's RISC-V virt board started with -bios none: code and data in RAM at 0x80000000. */
MEMORY { RAM (rwx) : ORIGIN = 0x80000000, LENGTH = 128K }
ENTRY(_start)
SECTIONS {
  .text : { KEEP(*(.start)) *(.text*) *(.rodata*) *(.srodata*) } > RAM
  .bss (NOLOAD) : { *(.sbss*) *(.bss*) *(COMMON) } > RAM
  _estack = ORIGIN(RAM) + LENGTH(RAM);
}
