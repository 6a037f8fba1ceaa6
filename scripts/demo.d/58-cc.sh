#!/bin/sh
# The compiler driver: a small program for the Cortex-M3 of QEMU's
# lm3s6965evb (start-up and vector table, a library, printf through
# semihosting) compiled, archived and linked from a memory map and a section
# placement with `cc`, then the same with link-time optimisation through
# mkresolution; each image runs in QEMU.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}" "${SOURCE_DIR:?}"
CC_DRIVER=$(dirname "$ORRIN")/cc
FIX="$SOURCE_DIR/tests/integration/cc_fixtures"
dir="$DEMO_DIR/cc"
mkdir -p "$dir"
cd "$dir"
TARGET="-target-options=-mcpu=cortex-m3 -mthumb --specs=rdimon.specs"

run_qemu() {
    echo "\$ qemu-system-arm -M lm3s6965evb -semihosting -nographic -kernel $1"
    sh "$SOURCE_DIR/scripts/run-semihosted.sh" "$1" 10 || true
}

for variant in plain lto; do
    extra=""
    [ "$variant" = lto ] && extra="-Wc,-flto"
    mkdir -p "$variant"
    echo "--- $variant build"
    for f in startup main mathlib; do
        # shellcheck disable=SC2086
        "$CC_DRIVER" "$TARGET" -c -xc -g -I"$FIX" -Wc,-O2 $extra -depend "$variant/$f.d" "$FIX/$f.c" -o "$variant/$f.o"
    done
    "$CC_DRIVER" "$TARGET" -ar -o "$variant/libmath.a" "$variant/mathlib.o"
    printf '%s\n' "$variant/startup.o" "$variant/main.o" "$variant/libmath.a" > "$variant/prog.ind"
    echo "\$ cc -inputfiles $variant/prog.ind -memorymap memory_map.xml -placement placement.xml -printf=i -scanf=i -Fhex -o $variant/prog.elf"
    "$CC_DRIVER" "$TARGET" -inputfiles "$variant/prog.ind" -memorymap "$FIX/memory_map.xml" \
        -memorymapmacros FLASH_SIZE=0x40000 -placement "$FIX/placement.xml" \
        -placementmacros "STACK_SIZE=0x800;HEAP_SIZE=0x400" -printf=i -scanf=i -Fhex -o "$variant/prog.elf"
    run_qemu "$variant/prog.elf"
done
echo "--- the same program through orrin build (target options from the project)"
mkdir -p solution
cat > solution/cc.xml <<XML
<!DOCTYPE Orrin_Project_File>
<solution Name="cc" version="2">
  <configuration Name="Common" build_quietly="Yes" c_additional_options="-O2" link_dependent_projects="Yes"
    build_target_options="-mcpu=cortex-m3 -mthumb --specs=rdimon.specs" />
  <configuration Name="Debug" build_debug_information="Yes" />
  <project Name="mathlib">
    <configuration Name="Common" project_type="Library" project_directory="lib" />
    <file file_name="$FIX/mathlib.c" />
  </project>
  <project Name="prog">
    <configuration Name="Common" project_type="Executable" project_directory="app"
      project_dependencies="mathlib" c_user_include_directories="$FIX"
      linker_memory_map_file="$FIX/memory_map.xml" linker_memory_map_macros="FLASH_SIZE=0x40000"
      linker_section_placement_file="$FIX/placement.xml"
      linker_section_placement_macros="STACK_SIZE=0x800;HEAP_SIZE=0x400"
      linker_printf_fp_enabled="No" linker_printf_fmt_level="int" />
    <file file_name="$FIX/startup.c" />
    <file file_name="$FIX/main.c" />
  </project>
</solution>
XML
mkdir -p solution/lib solution/app
echo "\$ orrin build cc.xml --config Debug"
"$ORRIN" build solution/cc.xml --config Debug 2>&1 | cat
run_qemu solution/app/Output/Debug/Exe/prog.elf
echo "\$ head -12 plain/prog.ld"
head -12 plain/prog.ld
echo "\$ orrin load info plain/prog.hex"
"$ORRIN" load info plain/prog.hex
