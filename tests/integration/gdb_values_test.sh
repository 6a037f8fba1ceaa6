#!/bin/sh
# What a debugging session shows must be true. Over QEMU's GDB stub on two
# boards with different memory layouts: a breakpoint on a function stops
# after its prologue, where gdb-multiarch stops, so that arguments and
# locals print what the program computed; enumerators, pointers, strings,
# output formats and memory examine; a refused download leaves the target
# as it was; a server that dies makes every later command fail with one
# clear message; the program file is checked when the session starts.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
. "$SOURCE_DIR/src/debug/gdb/testdata/peers.sh"

FIX="$SOURCE_DIR/src/debug/gdb/testdata/cortexm"
build() {
    arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb "$2" -g -nostdlib -ffreestanding -T "$FIX/link.ld" \
        "$FIX/values.c" -o "$1" || fail "cannot build $1"
}
build v0.elf -O0
build v2.elf -O2
arm-none-eabi-gcc -mcpu=cortex-m3 -mthumb -O1 -g -nostdlib -ffreestanding -DPAD=64 -T "$FIX/link.ld" \
    "$FIX/main.c" -o m1.elf || fail "cannot build m1.elf"

start_qemu() {
    port=$(free_port)
    qemu-system-arm -M "$1" -S -gdb "tcp:127.0.0.1:$port" -nographic -monitor none -serial none \
        > qemu.out 2>&1 &
    qpid=$!
    pids="$pids $qpid"
}
stop_qemu() {
    kill "$qpid" 2> /dev/null || true
    wait "$qpid" 2> /dev/null || true
}
session() {
    "$ORRIN" target --target "gdb:127.0.0.1:$port" --set gdb_server_connect_timeout=10 "$@"
}

echo "--- breakpoints on functions go where gdb-multiarch puts them"
start_qemu lm3s6965evb
for elf in v0.elf v2.elf m1.elf; do
    case $elf in
        m1.elf) functions="work done main" ;;
        *) functions="scale fill main" ;;
    esac
    args=""
    for f in $functions; do args="$args -e \"break $f\" -e \"break *$f\""; done
    eval session --elf "$elf" $args > "break-$elf.out" 2>&1 || { cat "break-$elf.out"; fail "break on $elf"; }
    for f in $functions; do
        want=$(gdb-multiarch -batch -ex "break $f" "$elf" 2>&1 | sed -n 's/^Breakpoint 1 at \(0x[0-9a-f]*\).*/\1/p')
        got=$(grep "^Breakpoint at .* in $f\b" "break-$elf.out" | head -1 | awk '{ print $3 }')
        [ -n "$want" ] && [ $((want)) -eq $((got)) ] || { cat "break-$elf.out"; fail "$elf: break $f at $got, gdb $want"; }
        entry=$(arm-none-eabi-nm "$elf" | awk -v f="$f" '$3 == f { print "0x" $1 }')
        exact=$(grep "^Breakpoint at .* in $f\b" "break-$elf.out" | sed -n 2p | awk '{ print $3 }')
        [ $((exact)) -eq $(( entry & ~1 )) ] || fail "$elf: break *$f at $exact, not the entry $entry"
    done
done
stop_qemu

check() {  # FILE, then the lines expected in it, in order
    out=$1
    shift
    for want in "$@"; do
        grep -qxF -- "$want" "$out" || { cat "$out"; fail "$out: no line '$want'"; }
    done
}

for board in lm3s6965evb:v0.elf mps2-an385:v2.elf; do
    machine=${board%%:*}
    elf=${board#*:}
    echo "--- $machine, $elf: values at a breakpoint"
    start_qemu "$machine"
    session --elf "$elf" -e "download $elf" -e "break scale" -e "continue --timeout 30" \
        -e "print n" -e "print s->id" -e "print *s" -e "print s" -e "print &result.m" \
        -e "print current" -e "print result.m == RUN" -e "print s->m != HALT" -e "print/x n" -e "print/t n" \
        -e "print/c s->name[0]" -e "print greeting" -e "print buffer" -e "print/d s->raw" \
        -e "x/2dw &result" -e "x/s greeting" > "values-$machine.out" 2>&1 \
        || { cat "values-$machine.out"; fail "values on $machine"; }
    result=$(arm-none-eabi-nm "$elf" | awk '$3 == "result" { print "0x" $1 }')
    result_m=$(printf '0x%x' $((result + 4)))
    result=$(printf '0x%x' $((result)))
    check "values-$machine.out" "21" "7" \
        '{id = 7, m = RUN, label = '"$(grep -o '0x[0-9a-f]* "hello"' "values-$machine.out" | head -1)"', name = "ab", raw = {7, 14, 21}}' \
        "(struct sample *) $result <result>" "(enum mode *) $result_m <result+4>" "RUN" "true" "true" \
        "0x15" "10101" "97 'a'" '{7, 14, 21}'
    grep -q '^0x[0-9a-f]* "hello"$' "values-$machine.out" || fail "greeting is not shown as text"
    grep -qx '"text"' "values-$machine.out" || fail "buffer is not shown as a string"
    grep -qx "$result <result>:	7	5" "values-$machine.out" || { cat "values-$machine.out"; fail "x/2dw"; }
    grep -q '^0x[0-9a-f]*\( <[^>]*>\)\{0,1\}:	"hello"$' "values-$machine.out" || fail "x/s"
    stop_qemu
done

echo "--- a refused download leaves the target as it was"
start_qemu lm3s6965evb
arm-none-eabi-objcopy -O ihex v0.elf v0.hex
: > empty.elf
printf 'junk' > junk.elf
session -e "download v0.elf" -e "crc32 0 0x100" > before.out 2>&1 || { cat before.out; fail "first download"; }
for refused in "download v2.elf v0.hex" "download missing.elf" "download junk.elf" "erase 0xFFFFFFFF 2"; do
    if session -e "$refused" > refused.out 2>&1; then cat refused.out; fail "$refused was not refused"; fi
    cat refused.out
done
session -e "download v2.elf v0.hex" > overlap.out 2>&1 || true
grep -q "overlap" overlap.out || { cat overlap.out; fail "no overlap message"; }
session -e "download missing.elf" > missing.out 2>&1 || true
grep -q "cannot open missing.elf: No such file or directory" missing.out || { cat missing.out; fail "missing file"; }
session -e "download junk.elf" > junk.out 2>&1 || true
grep -q "junk.elf is not an ELF file" junk.out || { cat junk.out; fail "junk file"; }
session -e "erase 0xFFFFFFFF 2" > wrap.out 2>&1 || true
grep -q "runs past 0xFFFFFFFF" wrap.out || { cat wrap.out; fail "wrapping erase"; }
session -e "verify v0.elf" -e "crc32 0 0x100" > after.out 2>&1 || { cat after.out; fail "target changed"; }
[ "$(grep '^0x' before.out)" = "$(grep '^0x' after.out)" ] || fail "crc32 changed"

echo "--- the program file is checked when the session starts"
printf '\177ELF\002\001\001' > wide.elf
for bad in "missing.elf:cannot open program file missing.elf" "junk.elf:program file junk.elf is not an ELF file" \
    "wide.elf:program file wide.elf is a 64-bit ELF file"; do
    file=${bad%%:*}
    if session --elf "$file" -e "reg pc" > elf.out 2>&1; then fail "--elf $file accepted"; fi
    grep -q "${bad#*:}" elf.out || { cat elf.out; fail "--elf $file: wrong message"; }
    ! grep -q "^pc " elf.out || fail "--elf $file: a command ran"
done
stop_qemu

echo "--- a server that dies: every later command fails with one clear message"
start_qemu lm3s6965evb
mkfifo commands
session --elf v0.elf < commands > dead.out 2>&1 &
opid=$!
pids="$pids $opid"
exec 3> commands
printf 'reg pc\nregs\n' >&3
n=0
until grep -q '^pc 0x' dead.out; do
    n=$((n + 1))
    [ "$n" -lt 300 ] || { cat dead.out; fail "no first answer"; }
    sleep 0.1
done
stop_qemu
printf 'reg pc\nregs\nprint result\nbreak scale\n' >&3
exec 3>&-
if wait "$opid"; then cat dead.out; fail "commands after the server died succeeded"; fi
cat dead.out
[ "$(grep -c '^error: connection to the GDB server lost: HSocketLink' dead.out)" -eq 4 ] \
    || fail "not every later command reported the lost connection"
[ "$(grep -c '^pc 0x' dead.out)" -eq 1 ] || fail "a register was answered from a cache"
echo "gdb_values_test: ok"
