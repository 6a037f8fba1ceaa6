#!/bin/sh
# Compiles the firmware fixture into OUT_DIR: IR objects (main.o, extras.o),
# plain objects (startup.o), a plain archive (libvendor.a) and an archive of a
# slim IR object (libhelper.a). Usage: build.sh OUT_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
flags="-mcpu=cortex-m3 -mthumb -O2 -ffreestanding"
cd "$out"
arm-none-eabi-gcc $flags -c "$here/startup.c" -o startup.o
arm-none-eabi-gcc $flags -c "$here/system.c" -o system.o
arm-none-eabi-gcc $flags -flto -c "$here/main.c" -o main.o
arm-none-eabi-gcc $flags -flto -c "$here/helper.c" -o helper.o
arm-none-eabi-gcc $flags -flto -c "$here/extras.c" -o extras.o
rm -f libvendor.a libhelper.a
arm-none-eabi-ar rcs libvendor.a system.o
arm-none-eabi-gcc-ar rcs libhelper.a helper.o
