#!/usr/bin/env python3
"""Generates the C sources of a large program for the DWARF benchmark: UNITS
files that all include one device header of register-block structures (so
that, as with real device headers, every unit repeats the same types; compile
with -fno-eliminate-unused-debug-types), each with its own structures,
inlined helpers and FUNCTIONS distinct functions (locals, loops, inlined
calls, so location lists and range lists), plus a main.c. Functions differ
in their constants so that identical-code folding keeps them apart.

Usage: dwarf_gen.py DIR UNITS FUNCTIONS [HEADER_STRUCTS]
"""
import os
import sys

out, units, functions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
header_structs = int(sys.argv[4]) if len(sys.argv) > 4 else 300
os.makedirs(out, exist_ok=True)

with open(os.path.join(out, "device.h"), "w") as fh:
    fh.write("#include <stdint.h>\n")
    for s in range(header_structs):
        members = ["    volatile uint32_t CTRL%d;" % s, "    volatile uint32_t STATUS;",
                   "    struct { volatile uint16_t lo, hi; } PAIR[4];",
                   "    union { volatile uint32_t word; struct { uint32_t en : 1, mode : 3, div : 12; } bits; } CFG;"]
        members += ["    volatile uint32_t REG%d_%d;" % (s, m) for m in range(14)]
        fh.write("typedef struct {\n%s\n} PERIPH%d_Type;\n" % ("\n".join(members), s))

for u in range(units):
    lines = ['#include "device.h"']
    for s in range(3):
        members = ["    int id;", "    char name[16];", "    unsigned flags : 3;", "    unsigned mode : 5;",
                   "    struct rec%d_%d *next;" % (u, s), "    double weight[4][2];"]
        members += ["    long field%d_%d;" % (s, m) for m in range(12)]
        lines.append("struct rec%d_%d {\n%s\n};" % (u, s, "\n".join(members)))
        lines.append("struct rec%d_%d table%d_%d[8];" % (u, s, u, s))
    lines.append("static inline int twice%d(int x) { return x * 2 + table%d_0[x & 7].id; }" % (u, u))
    lines.append("static inline int mix%d(int a, int b) { int t = a ^ (b << 3); return t + twice%d(b); }"
                 % (u, u))
    for f in range(functions):
        s = f % 3
        lines.append("""int fn%d_%d(struct rec%d_%d *r, int n, int bias) {
    int sum = %d, count = 0;
    long acc = bias;
    for (int k = 0; k < n; ++k) {
        int v = mix%d(r[k].id, k + %d);
        unsigned f = r[k].flags + r[k].mode;
        if (r[k].next) {
            struct rec%d_%d *p = r[k].next;
            sum -= p->id * %d + (int)p->field%d_%d;
        }
        acc += v * f + r[k].field%d_%d;
        sum += twice%d(v) + %d;
        ++count;
    }
    return sum + (int)(acc >> %d) + count;
}""" % (u, f, u, s, f, u, f + 1, u, s, f + 3, s, f % 12, s, (f + 5) % 12, u, f * 7 + u, f % 5 + 1))
    with open(os.path.join(out, "unit%d.c" % u), "w") as fh:
        fh.write("\n".join(lines) + "\n")

with open(os.path.join(out, "main.c"), "w") as fh:
    fh.write("struct rec0_0;\nint fn0_0(struct rec0_0 *, int, int);\n"
             "int main(void) { return fn0_0(0, 0, 0); }\n")
