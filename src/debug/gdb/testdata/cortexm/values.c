/* A Cortex-M3 program whose functions take arguments and keep locals, for
   the debugger's value tests: a breakpoint on a function must show them as
   the program computed them. */
extern unsigned _estack;

enum mode { IDLE, RUN = 5, HALT };
struct sample {
    int id;
    enum mode m;
    const char* label;
    char name[8];
    unsigned short raw[3];
};

volatile enum mode current = RUN;
struct sample result;
struct sample* last = &result;
const char* greeting = "hello";
char buffer[16] = "text";
volatile int checksum;

__attribute__((noinline)) int scale(struct sample* s, int n) {
    int doubled = n * 2;
    int sum = s->id + doubled;
    checksum = sum;
    return sum;
}

__attribute__((noinline)) void fill(struct sample* s, int id, enum mode m) {
    s->id = id;
    s->m = m;
    s->label = greeting;
    for (int i = 0; i < 3; ++i) s->raw[i] = (unsigned short)(id * (i + 1));
    s->name[0] = 'a';
    s->name[1] = 'b';
    s->name[2] = 0;
}

int main(void) {
    fill(&result, 7, current);
    checksum = scale(&result, 21);
    for (;;) {
    }
}

__attribute__((naked, noreturn)) void Reset_Handler(void) {
    __asm volatile("ldr sp, =_estack\n b main");
}

__attribute__((section(".vectors"), used)) const void* const vectors[2] = {&_estack, Reset_Handler};
