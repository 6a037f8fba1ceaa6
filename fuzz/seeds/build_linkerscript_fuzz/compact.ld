MEMORY{FLASH(rx):ORIGIN=0x0,LENGTH=256K
RAM(rwx):org=0x20000000,len=64k}
_estack=ORIGIN(RAM)+LENGTH(RAM);HEAP_SIZE=DEFINED(__heap_size__)?__heap_size__:0x400;
SECTIONS{.interrupts:{KEEP(*(.isr_vector))}>FLASH .data:{*(.data*)}>RAM AT>FLASH .gap 0x20001000:{*(.gap)} .stack(NOLOAD):{.=.+0x400;}>RAM}
INCLUDE x.ld
