/* Compiled with -flto and archived with arm-none-eabi-gcc-ar: a slim IR member. */
int helper(int value) { return value + 1; }
