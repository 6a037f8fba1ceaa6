# What the firmware computes, worked out here independently: the generator's
# samples, their extremes, sum and rotate-and-xor checksum (32-bit wrap).
# Sets values, min, max, total, sum, EXPECTED (the program's output line) and
# sample N (the Nth sample).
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

