/* Calls no library function: the result is read through the debugger. */
int result;
static const int weights[] = {3, 1, 4, 1, 5, 9, 2, 6};

int main(void) {
    int sum = 0;
    for (unsigned i = 0; i < sizeof weights / sizeof weights[0]; ++i) sum = sum * 3 + weights[i];
    result = sum;
    return 0;
}
