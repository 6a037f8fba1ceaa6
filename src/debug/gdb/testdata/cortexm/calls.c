/* Calls three deep with arguments, locals in every frame, a function
   inlined into main and a variable to watch: for the call stack, line
   stepping, finish and watchpoints. */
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
    for (;;) {
    }
}

__attribute__((naked, noreturn)) void Reset_Handler(void) {
    __asm volatile("ldr sp, =_estack\n b main");
}

__attribute__((section(".vectors"), used)) const void* const vectors[2] = {&_estack, Reset_Handler};
