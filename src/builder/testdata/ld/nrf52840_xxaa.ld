/* Linker script for an nRF52840 (1 MB flash, 256 KB RAM), in the layout
   of the Nordic-style scripts: MEMORY here, the common SECTIONS included. */

SEARCH_DIR(.)
GROUP(-lgcc -lc -lnosys)

MEMORY
{
  FLASH (rx) : ORIGIN = 0x0, LENGTH = 0x100000
  RAM (rwx) :  ORIGIN = 0x20000000, LENGTH = 0x40000
  CODE_RAM (rwx) : ORIGIN = 0x800000, LENGTH = 0x40000
}

INCLUDE "nrf_common.ld"
