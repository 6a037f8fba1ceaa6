#!/usr/bin/env python3
"""Generates a build benchmark: PROJECTS library projects of FILES C files each
(every file includes a shared header, one of its project, and one of 100
group headers include/g00.h ... include/g99.h, so that touching one group
header makes 1% of the files out of date), one solution file for orrin build,
and the equivalent build.ninja and Makefile beside it (same compiler, same
flags, objects in their own directories).

Usage: build_gen.py DIR PROJECTS FILES
"""
import os
import sys

out, projects, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
CFLAGS = "-O0 -w"
os.makedirs(os.path.join(out, "include"), exist_ok=True)
with open(os.path.join(out, "include", "common.h"), "w") as f:
    f.write("#define COMMON 1\nint shared(int);\n")
GROUPS = 100
for g in range(GROUPS):
    with open(os.path.join(out, "include", "g%02d.h" % g), "w") as f:
        f.write("#define GROUP %d\n" % g)

sol = ['<!DOCTYPE Orrin_Project_File>', '<solution Name="bench" version="2">',
       '  <configuration Name="Common"'
       ' external_c_compile_command="gcc %s -I../include -MD -MF &quot;$(RelDependencyPath)&quot;'
       ' -c -o &quot;$(RelTargetPath)&quot; &quot;$(RelInputPath)&quot;"' % CFLAGS +
       ' external_archive_command="ar rcs &quot;$(RelTargetPath)&quot; $(Objects)" />',
       '  <configuration Name="Release" />']
ninja = ["cflags = %s -Iinclude" % CFLAGS,
         "rule cc\n  command = gcc $cflags -MD -MF $out.d -c -o $out $in\n  depfile = $out.d\n  deps = gcc",
         "rule ar\n  command = rm -f $out && ar rcs $out $in", ""]
make = ["CFLAGS = %s -Iinclude" % CFLAGS, ".SUFFIXES:", "all:", ""]
make_all = []
for p in range(projects):
    name = "p%03d" % p
    pdir = os.path.join(out, name)
    os.makedirs(pdir, exist_ok=True)
    with open(os.path.join(pdir, "local.h"), "w") as f:
        f.write("#define LOCAL %d\n" % p)
    sol.append('  <project Name="%s">' % name)
    sol.append('    <configuration Name="Common" project_type="Library" project_directory="%s" />' % name)
    objs_n, objs_m = [], []
    for i in range(files):
        src = "f%04d.c" % i
        with open(os.path.join(pdir, src), "w") as f:
            f.write('#include "../include/common.h"\n#include "../include/g%02d.h"\n#include "local.h"\n'
                    "int %s_%d(int x) { return x * %d + LOCAL + COMMON + GROUP; }\n"
                    % ((p * files + i) % GROUPS, name, i, i))
        sol.append('    <file file_name="%s" />' % src)
        obj_n = "out-ninja/%s/%s.o" % (name, src[:-2])
        obj_m = "out-make/%s/%s.o" % (name, src[:-2])
        ninja.append("build %s: cc %s/%s" % (obj_n, name, src))
        make.append("%s: %s/%s\n\t@mkdir -p $(@D)\n\tgcc $(CFLAGS) -MD -MF $@.d -c -o $@ $<" % (obj_m, name, src))
        make.append("-include %s.d" % obj_m)
        objs_n.append(obj_n)
        objs_m.append(obj_m)
    sol.append("  </project>")
    ninja.append("build out-ninja/%s.a: ar %s" % (name, " ".join(objs_n)))
    make.append("out-make/%s.a: %s\n\trm -f $@ && ar rcs $@ $^" % (name, " ".join(objs_m)))
    make_all.append("out-make/%s.a" % name)
sol.append("</solution>")
make[2] = "all: " + " ".join(make_all)
with open(os.path.join(out, "bench.xml"), "w") as f:
    f.write("\n".join(sol) + "\n")
with open(os.path.join(out, "build.ninja"), "w") as f:
    f.write("\n".join(ninja) + "\n")
with open(os.path.join(out, "Makefile"), "w") as f:
    f.write("\n".join(make) + "\n")
