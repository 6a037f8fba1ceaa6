/* A native program for the debugger's tests: calls two deep with arguments
   and locals, a value returned, a variable to watch. */
volatile int watched;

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

int main(void) {
    int total = 0;
    for (int i = 0; i < 3; ++i)
        total += middle(5 + i);
    return total & 0x7f;
}
