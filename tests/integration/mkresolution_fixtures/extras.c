/* IR definitions that exercise the weak and keep-list rules. */
__attribute__((weak)) void board_hook(void) {}
__attribute__((weak)) void put_text(const char* s) { (void)s; }
int exported_api(int x) { return x + 42; }
