/* Vector table, reset handler and semihosting output of a Cortex-M3 board.
   Compiled without -flto: a plain object of the link. */
extern int main(void);
extern void SystemInit(void);
extern unsigned long __stack_top;

void Reset_Handler(void);
__attribute__((section(".isr_vector"), used)) const void* const vectors[2] = {&__stack_top,
                                                                              (const void*)Reset_Handler};

static int semihost(int op, const void* arg) {
    register int r0 __asm__("r0") = op;
    register const void* r1 __asm__("r1") = arg;
    __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

void put_text(const char* s) { semihost(0x04, s); }

void Reset_Handler(void) {
    SystemInit();
    int status = main();
    put_text(status == 0 ? "program: pass\n" : "program: FAIL\n");
    /* Application exit (status 0) or run-time error (status 1). */
    semihost(0x18, (const void*)(status == 0 ? 0x20026 : 0x20023));
    for (;;) {
    }
}
