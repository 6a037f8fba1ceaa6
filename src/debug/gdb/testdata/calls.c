/* Calls three deep with arguments, locals in every frame, a function
   inlined into main and a variable to watch: for the call stack, line
   stepping, finish and watchpoints. Built for Cortex-M (cortexm/link.ld),
   for RISC-V (rv32/link.ld) and, with HOSTED defined, as a native program
   that ends with an exit status. */
extern unsigned _estack;
volatile int watched;
volatile int result;

__attribute__((noinline)) int leaf(int x, int y) {
    int product = x * y;
    watched = product;
    return product + 1;
}

__attribute__((noinline)) int middle(int a) {
    int scaled = a * 2;
    int r = leaf(scaled, 3);
    return r + scaled;
}

static inline __attribute__((always_inline)) int twice(int v) {
    return middle(v) * 2;
}

int main(void) {
    int seed = 5;
    for (int i = 0; i < 3; ++i) {
        result += twice(seed + i);
    }
#if defined(HOSTED)
    return result & 0x7f;
#else
    for (;;) {
    }
#endif
}

#if defined(HOSTED)
#elif defined(__arm__)
__attribute__((naked, noreturn)) void Reset_Handler(void) {
    __asm volatile("ldr sp, =_estack\n b main");
}

__attribute__((section(".vectors"), used)) const void* const vectors[2] = {&_estack, Reset_Handler};
#else
/* RISC-V (QEMU's virt board, rv32/link.ld): the program starts at the start of RAM. */
__attribute__((naked, noreturn, section(".start"))) void _start(void) {
    __asm volatile("la sp, _estack\n j main");
}
#endif
