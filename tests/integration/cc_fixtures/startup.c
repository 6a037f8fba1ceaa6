/* Start-up for a Cortex-M3: vector table, data and bss set-up, then main.
   Built with -DBARE_METAL it calls no library function: after main it waits
   in program_done() for a debugger to read the results. */
#include <stdint.h>
#include <stdlib.h>

extern uint32_t __data_load_start__[], __data_start__[], __data_end__[];
extern uint32_t __bss_start__[], __bss_end__[];
extern uint32_t __stack_top[];
extern void (*__init_array_start__[])(void), (*__init_array_end__[])(void);

int main(void);
extern void initialise_monitor_handles(void);

__attribute__((noinline, used)) void program_done(void) {
    for (;;) {
    }
}

void Reset_Handler(void) {
    uint32_t *src = __data_load_start__, *dst = __data_start__;
    while (dst < __data_end__) *dst++ = *src++;
    for (dst = __bss_start__; dst < __bss_end__;) *dst++ = 0;
    for (void (**f)(void) = __init_array_start__; f < __init_array_end__; ++f) (*f)();
#ifdef BARE_METAL
    main();
    program_done();
#else
    initialise_monitor_handles();
    exit(main());
#endif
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
