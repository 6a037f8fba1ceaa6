#!/bin/sh
# A two-project solution built by `orrin build` with the host gcc through the
# external tool-chain commands; a second run finds nothing to do.
set -eu
mkdir -p "$DEMO_DIR/build-demo/lib" "$DEMO_DIR/build-demo/app"
cd "$DEMO_DIR/build-demo"
echo 'int twice(int x) { return 2 * x; }' > lib/twice.c
printf '#include <stdio.h>\nint twice(int);\nint main(void) { printf("%%d\\n", twice(21)); return 0; }\n' > app/main.c
cat > demo.xml <<'XML'
<!DOCTYPE Orrin_Project_File>
<solution Name="demo" version="2">
  <configuration Name="Common"
    external_c_compile_command="gcc -c -MD -MF &quot;$(RelDependencyPath)&quot; -o &quot;$(RelTargetPath)&quot; &quot;$(RelInputPath)&quot;"
    external_archive_command="ar rcs &quot;$(RelTargetPath)&quot; $(Objects)"
    external_link_command="gcc -o &quot;$(RelTargetPath)&quot; $(Objects)"
    link_dependent_projects="Yes" />
  <configuration Name="Debug" />
  <project Name="lib">
    <configuration Name="Common" project_type="Library" project_directory="lib" />
    <file file_name="twice.c" />
  </project>
  <project Name="app">
    <configuration Name="Common" project_type="Executable" project_directory="app" project_dependencies="lib" />
    <file file_name="main.c" />
  </project>
</solution>
XML
echo "\$ orrin build demo.xml --config Debug"
"$ORRIN" build demo.xml --config Debug 2>&1 | cat
echo "\$ app/Output/Debug/Exe/app.elf"
app/Output/Debug/Exe/app.elf
echo "\$ orrin build demo.xml --config Debug   # again: nothing to do"
"$ORRIN" build demo.xml --config Debug 2>&1 | cat
