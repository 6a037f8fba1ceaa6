#!/bin/sh
# A small solution: show the tree, get an effective property with its trace,
# expand macros with the project's own, and save it in the current format.
set -eu
dir="$DEMO_DIR/project"
mkdir -p "$dir/drivers"
cd "$dir"
cat > drivers/drivers.xml <<'XML'
<!DOCTYPE Orrin_Project_File>
<solution Name="Drivers">
  <project Name="HAL">
    <configuration Name="Common" c_preprocessor_definitions="USE_HAL_DRIVER" />
    <file file_name="hal_gpio.c" />
  </project>
</solution>
XML
cat > blinky.xml <<'XML'
<!DOCTYPE Orrin_Project_File>
<solution Name="Blinky" version="1">
  <configuration Name="Common" c_preprocessor_definitions="STM32F407xx" />
  <configuration Name="Debug" inherited_configurations="Flash" c_preprocessor_definitions="DEBUG" />
  <configuration Name="Flash" c_preprocessor_definitions="FLASH_BUILD" />
  <project Name="Blinky">
    <configuration Name="Common" project_type="Executable" project_directory="app"
      c_preprocessor_definitions="HSE_VALUE=8000000" macros="Board=STM32F4-Discovery;Core=cortex-m4" />
    <folder Name="Source Files">
      <file file_name="src/main.c">
        <configuration Name="Debug" c_preprocessor_definitions="TRACE_MAIN" />
      </file>
      <file file_name="src/led.c" />
    </folder>
  </project>
  <import file_name="drivers/drivers.xml" can_modify_solution="No" />
</solution>
XML

echo "\$ orrin project show blinky.xml"
"$ORRIN" project show blinky.xml
echo
echo "\$ orrin project get blinky.xml 'Blinky/Source Files/main.c' c_preprocessor_definitions --config Debug --trace"
"$ORRIN" project get blinky.xml "Blinky/Source Files/main.c" c_preprocessor_definitions --config Debug --trace
echo
echo "\$ orrin project get blinky.xml Blinky build_output_file_name --config Debug"
"$ORRIN" project get blinky.xml Blinky build_output_file_name --config Debug
echo
echo "\$ orrin macro expand 'arm-none-eabi-gcc -mcpu=\$(Core) -DBOARD=\"\$(Board)\" -I\$(ProjectDir)/inc \$(LibDir:\$(SolutionDir)/lib)' --solution blinky.xml --project Blinky --config Debug"
"$ORRIN" macro expand 'arm-none-eabi-gcc -mcpu=$(Core) -DBOARD="$(Board)" -I$(ProjectDir)/inc $(LibDir:$(SolutionDir)/lib)' \
    --solution blinky.xml --project Blinky --config Debug
echo
echo "\$ orrin project save blinky.xml --output blinky-v2.xml && head -4 blinky-v2.xml"
"$ORRIN" project save blinky.xml --output blinky-v2.xml
head -4 blinky-v2.xml
