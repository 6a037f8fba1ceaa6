# What the firmware computes, worked out here independently: the generator's
# samples, their extremes, sum and rotate-and-xor checksum (32-bit wrap).
# Sets values, min, max, total, sum, EXPECTED (the program's output line),
# sample N (the Nth sample) and check_loop NAME, the checks of a debugger run
# (loop-NAME.out) that printed result.checksum, result.total, result.minimum,
# samples[5], samples[23] and result after stopping in report, stepped and
# ran to the end.
x=2026 i=0 min="" max="" total=0 sum=0 values=""
while [ $i -lt 24 ]; do
    x=$(( (x * 1103515245 + 12345) & 0xFFFFFFFF ))
    v=$(( ((x >> 16) & 0x7FF) - 1024 ))
    values="$values $v"
    if [ -z "$min" ] || [ $v -lt $min ]; then min=$v; fi
    if [ -z "$max" ] || [ $v -gt $max ]; then max=$v; fi
    total=$((total + v))
    sum=$(( (((sum << 5) | (sum >> 27)) & 0xFFFFFFFF) ^ (v & 0xFFFFFFFF) ))
    i=$((i + 1))
done
sample() { echo $values | cut -d' ' -f$(($1 + 1)); }
EXPECTED=$(printf 'firmware: count=24 min=%d max=%d total=%d checksum=%08x' $min $max $total $sum)

check_loop() {
    sed -n '/^Stopped at .* in report/,$p' loop-$1.out | sed -n '2,6p' > values-$1.out
    printf '%s\n' $sum $total $min "$(sample 5)" "$(sample 23)" > want-$1.out
    diff want-$1.out values-$1.out || fail "$1: values read from the target differ from the program's"
    grep -qx "{count = 24, minimum = $min, maximum = $max, total = $total, checksum = $sum}" loop-$1.out \
        || fail "$1: the struct print"
    # The step moved the program counter on from the breakpoint.
    stops=$(awk '/^Stopped at/ { print $3 }' loop-$1.out | head -2 | sort -u | wc -l)
    [ "$stops" -eq 2 ] || fail "$1: step did not move on from the breakpoint"
    grep -qx "$EXPECTED" loop-$1.out || fail "$1: semihosted output is not: $EXPECTED"
    grep -qx "Program exited with code 0" loop-$1.out || fail "$1: no exit code 0"
}
