#!/usr/bin/env python3
"""Writes synthetic link inputs for timing mkresolution.

  mkresolution_gen.py OUT_DIR IR_SYMBOLS

OUT_DIR receives IR objects (ELF32 files with a GCC LTO symbol table), plain
ELF32 objects, two ar archives (plain members, and slim IR members), and
files.txt listing them in link order. About half of the IR symbols are
definitions, the rest references that resolve to IR code, to plain objects or
to archive members, whose own references lead back into IR code so that the
resolution passes repeat.
"""
import os
import struct
import sys

IR_PER_FILE = 2000


def elf32(sections, symbols=None):
    """A little-endian ELF32 relocatable for Arm. sections: [(name, type, bytes)];
    symbols: [(name, binding, section_index)] go to .symtab/.strtab."""
    sections = list(sections)
    if symbols is not None:
        strtab = bytearray(b"\0")
        symtab = bytearray(16)
        for name, binding, shndx in symbols:
            symtab += struct.pack("<IIIBBH", len(strtab), 0, 0, binding << 4, 0, shndx)
            strtab += name.encode() + b"\0"
        sections.append((".symtab", 2, bytes(symtab), 16))
        sections.append((".strtab", 3, bytes(strtab), 0))
    sections = [s if len(s) == 4 else (s[0], s[1], s[2], 0) for s in sections]
    shstrtab = bytearray(b"\0")
    name_offsets = []
    for name, _, _, _ in sections:
        name_offsets.append(len(shstrtab))
        shstrtab += name.encode() + b"\0"
    name_offsets.append(len(shstrtab))
    shstrtab += b".shstrtab\0"
    sections.append((".shstrtab", 3, bytes(shstrtab), 0))

    body = bytearray()
    offsets = []
    for _, _, data, _ in sections:
        offsets.append(52 + len(body))
        body += data
    while (52 + len(body)) % 4:
        body += b"\0"
    shoff = 52 + len(body)
    headers = bytearray(40)
    for i, (_, stype, data, entsize) in enumerate(sections):
        headers += struct.pack("<IIIIIIIIII", name_offsets[i], stype, 0, 0, offsets[i], len(data), 0, 0, 1, entsize)
    count = len(sections) + 1
    ident = b"\x7fELF\x01\x01\x01" + bytes(9)
    header = ident + struct.pack("<HHIIIIIHHHHHH", 1, 40, 1, 0, 0, shoff, 0x5000000, 52, 0, 0, 40, count, count - 1)
    return header + bytes(body) + bytes(headers)


def lto_records(records):
    out = bytearray()
    for slot, (name, kind) in enumerate(records):
        out += name.encode() + b"\0\0" + struct.pack("<BBQI", kind, 0, 0, slot)
    return bytes(out)


def ir_object(index, records):
    return elf32([(".gnu.lto_.symtab.%x" % (0x1000 + index), 1, lto_records(records))])


def archive(members):
    """members: [(name, bytes, [symbols])] -> GNU ar bytes with a symbol index."""
    symbols = [(s, i) for i, (_, _, syms) in enumerate(members) for s in syms]
    names_size = sum(len(s) + 1 for s, _ in symbols)
    index_size = 4 + 4 * len(symbols) + names_size
    long_names = bytearray()
    fields = []
    for name, _, _ in members:
        if len(name) <= 15:
            fields.append(name + "/")
        else:
            fields.append("/%d" % len(long_names))
            long_names += name.encode() + b"/\n"
    pos = 8 + 60 + index_size + index_size % 2
    if long_names:
        pos += 60 + len(long_names) + len(long_names) % 2
    offsets = []
    for _, data, _ in members:
        offsets.append(pos)
        pos += 60 + len(data) + len(data) % 2

    def member(field, data):
        head = ("%-16s%-12s%-6s%-6s%-8s%-10d`\n" % (field, "0", "0", "0", "644", len(data))).encode()
        return head + data + (b"\n" if len(data) % 2 else b"")

    index = struct.pack(">I", len(symbols))
    index += b"".join(struct.pack(">I", offsets[i]) for _, i in symbols)
    index += b"".join(s.encode() + b"\0" for s, _ in symbols)
    out = bytearray(b"!<arch>\n") + member("/", index)
    if long_names:
        out += member("//", bytes(long_names))
    for (_, data, _), field in zip(members, fields):
        out += member(field, data)
    return bytes(out)


def main():
    out_dir, total = sys.argv[1], int(sys.argv[2])
    os.makedirs(out_dir, exist_ok=True)
    files = []

    def write(name, data):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        files.append(name)

    ir_files = max(1, total // IR_PER_FILE)
    per_file = total // ir_files
    plain_defs, member_defs, ir_callbacks = [], [], []
    irs = []
    for f in range(ir_files):
        records = []
        for i in range(per_file):
            n = f * per_file + i
            r = n % 10
            if r < 4:
                records.append(("ir_def_%d" % n, 0))
                if n % 50 == 0:
                    ir_callbacks.append("ir_def_%d" % n)
            elif r == 4:
                records.append(("ir_weak_%d" % n, 1))
            elif r == 5:
                records.append(("ir_common_%d" % n, 4))
            elif r < 8:
                records.append(("ir_def_%d" % (n - r + (n // 10 % 4)), 2))  # another IR definition
            elif r == 8:
                records.append(("plain_def_%d" % n, 2))
                plain_defs.append("plain_def_%d" % n)
            else:
                records.append(("member_def_%d" % n, 2))
                member_defs.append("member_def_%d" % n)
        irs.append(records)

    for f, records in enumerate(irs):
        write("ir_%d.o" % f, ir_object(f, records))

    # Plain objects define what IR code calls and call back into IR code.
    plain_count = 8
    for p in range(plain_count):
        defs = plain_defs[p::plain_count]
        refs = ir_callbacks[p::plain_count * 2]
        symbols = [(d, 1, 1) for d in defs] + [(r, 1, 0) for r in refs]
        write("plain_%d.o" % p, elf32([(".text", 1, bytes(4))], symbols))

    # Archive members: each defines a batch of what IR code calls and refers
    # back to IR code; every fourth also needs the next member (a chain).
    batch = 64
    members = []
    groups = [member_defs[i:i + batch] for i in range(0, len(member_defs), batch)]
    callbacks = ir_callbacks[1::2]
    for m, group in enumerate(groups):
        refs = callbacks[m::max(1, len(groups))][:4]
        symbols = [(d, 1, 1) for d in group] + [(r, 1, 0) for r in refs]
        if m % 4 == 0 and m + 1 < len(groups):
            symbols.append((groups[m + 1][0], 1, 0))
        members.append(("member_%d_with_a_long_name.o" % m if m % 3 == 0 else "m%d.o" % m,
                        elf32([(".text", 1, bytes(4))], symbols), group))
    write("libplain.a", archive(members))

    # Slim IR members pulled by references from plain objects.
    slim = []
    for s in range(4):
        records = [("slim_def_%d_%d" % (s, i), 0) for i in range(16)] + [(ir_callbacks[s], 2)]
        slim.append(("slim_%d.o" % s, ir_object(0x100 + s, records), ["slim_def_%d_0" % s]))
    write("libslim.a", archive(slim))
    write("startup.o", elf32([(".text", 1, bytes(4))], [("slim_def_%d_0" % s, 1, 0) for s in range(4)]))

    with open(os.path.join(out_dir, "files.txt"), "w") as f:
        for name in files:
            f.write(os.path.join(out_dir, name) + "\n")


if __name__ == "__main__":
    main()
