/* A Cortex-M3 program for the debugger's tests: semihosted output, a loop
   whose results prove that it ran, a function to stop in. PAD sizes the image. */
extern unsigned _estack;
volatile unsigned counter;
volatile unsigned total;
const unsigned char pad[PAD] = {1};

static void write0(const char* text) {
    register int op __asm__("r0") = 4;
    register const char* arg __asm__("r1") = text;
    __asm volatile("bkpt 0xab" : "+r"(op) : "r"(arg) : "memory");
}

__attribute__((noinline)) void work(unsigned n) {
    total += n * 3 + pad[n % PAD];
    counter++;
}

__attribute__((noinline)) void done(void) {
    __asm volatile("nop");
}

int main(void) {
    write0("hello from the target\n");
    for (unsigned i = 1; i <= 10; ++i) work(i);
    done();
    for (;;) {
    }
}

__attribute__((naked, noreturn)) void Reset_Handler(void) {
    __asm volatile("ldr sp, =_estack\n b main");
}

__attribute__((section(".vectors"), used)) const void* const vectors[2] = {&_estack, Reset_Handler};
