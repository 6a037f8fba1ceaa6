/* Start-up for a Cortex-M core: vector table, stack, data and bss set-up,
   constructors, then main; main's value ends the program over semihosting.
   Reset_Handler loads the stack pointer itself, so a debugger that starts
   the program at its entry point after a download needs no reset. */
#include <stdint.h>
#include <stdlib.h>

extern uint32_t __data_load_start__[], __data_start__[], __data_end__[];
extern uint32_t __bss_start__[], __bss_end__[];
extern uint32_t __stack_top[];
extern void (*__init_array_start__[])(void), (*__init_array_end__[])(void);

int main(void);
extern void initialise_monitor_handles(void);

__attribute__((noreturn, used)) void start_program(void) {
    uint32_t *src = __data_load_start__, *dst = __data_start__;
    while (dst < __data_end__) *dst++ = *src++;
    for (dst = __bss_start__; dst < __bss_end__;) *dst++ = 0;
    for (void (**f)(void) = __init_array_start__; f < __init_array_end__; ++f) (*f)();
    initialise_monitor_handles();
    exit(main());
}

__attribute__((naked, noreturn)) void Reset_Handler(void) {
    __asm__("ldr r0, =__stack_top\n"
            "mov sp, r0\n"
            "b start_program\n");
}

static void Default_Handler(void) {
    for (;;) {
    }
}

__attribute__((section(".vectors"), used)) void (*const vector_table[16])(void) = {
    (void (*)(void))__stack_top, Reset_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, 0, 0, 0, 0, Default_Handler, Default_Handler, 0,
    Default_Handler, Default_Handler,
};
