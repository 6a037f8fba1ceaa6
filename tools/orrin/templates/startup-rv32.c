/* Start-up for an RV32 core: stack, data and bss set-up, constructors, then
   main; main's value ends the program over semihosting. Reset_Handler is
   first in .vectors, where QEMU's virt board starts without firmware. */
#include <stdint.h>
#include <stdlib.h>

extern uint32_t __data_load_start__[], __data_start__[], __data_end__[];
extern uint32_t __bss_start__[], __bss_end__[];
extern void (*__init_array_start__[])(void), (*__init_array_end__[])(void);

int main(void);

__attribute__((noreturn, used)) void start_program(void) {
    uint32_t *src = __data_load_start__, *dst = __data_start__;
    while (dst < __data_end__) *dst++ = *src++;
    for (dst = __bss_start__; dst < __bss_end__;) *dst++ = 0;
    for (void (**f)(void) = __init_array_start__; f < __init_array_end__; ++f) (*f)();
    exit(main());
}

__asm__(".section .vectors, \"ax\"\n"
        ".globl Reset_Handler\n"
        ".type Reset_Handler, %function\n"
        "Reset_Handler:\n"
        "    la sp, __stack_top\n"
        "    j start_program\n"
        ".size Reset_Handler, . - Reset_Handler\n");
