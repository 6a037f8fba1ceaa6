#!/bin/sh
# DWARF: builds a small Cortex-M program with DWARF 5 debug information and
# shows what `orrin dwarf` reads from it: the units, a type's layout, source
# lines of addresses (as addr2line prints them), frame rules and debugger
# expressions over the initialised data.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}"
dir="$DEMO_DIR/dwarf"
mkdir -p "$dir"
cd "$dir"

cat > sensor.c <<'C'
struct channel { const char *name; unsigned gain : 4; unsigned enabled : 1; int offset; };
struct channel channels[3] = {{"temp", 3, 1, -40}, {"light", 8, 0, 0}, {"sound", 2, 1, 5}};
volatile int reading;
static inline int scaled(const struct channel *c, int raw) { return raw * c->gain + c->offset; }
int sample(int index) { return scaled(&channels[index], reading); }
int main(void) { int sum = 0; for (int i = 0; i < 3; ++i) sum += sample(i); return sum; }
C
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -g -O2 --specs=nosys.specs -o sensor.elf sensor.c

run() {
    echo "\$ orrin $*"
    "$ORRIN" "$@"
}
echo "\$ orrin dwarf units sensor.elf | grep sensor.c"
"$ORRIN" dwarf units sensor.elf | grep sensor.c
run dwarf type sensor.elf "struct channel"
sample=$(arm-none-eabi-nm sensor.elf | awk '$3 == "sample" { print $1 }')
run dwarf addr2line -f sensor.elf "$sample"
main=$(arm-none-eabi-nm sensor.elf | awk '$3 == "main" { print $1 }')
run dwarf unwind sensor.elf "$(printf '%x' $((0x$main + 4)))"
run dwarf print sensor.elf 'channels[1]'
run dwarf print sensor.elf 'channels[2].name'
run dwarf print sensor.elf 'sizeof(channels) / sizeof(channels[0])'
