/* The application, compiled with -flto. */
extern int helper(int);
extern void put_text(const char*);

volatile int clock_hz;

/* Called only by the vendor's SystemInit (libvendor.a), never from IR code. */
int clock_config(int multiplier) {
    clock_hz = multiplier * 3;
    return clock_hz;
}

int main(void) {
    put_text("main: running\n");
    return (clock_hz == 21 && helper(4) == 5) ? 0 : 1;
}
