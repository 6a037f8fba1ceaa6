#!/bin/sh
# orrin build -j 2 --keep-going on a solution of a library, a program with a
# post-build command and a project that fails to compile, many times over:
# every run ends (a time limit per run), the failing project's messages sit
# under its own title, and the others build.
set -eu
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR/lib" "$WORK_DIR/app" "$WORK_DIR/broken"
cd "$WORK_DIR"
fail() { echo "FAIL: $*"; exit 1; }

echo 'int twice(int x) { return 2 * x; }' > lib/util.c
echo 'int thrice(int x) { return 3 * x; }' > lib/more.c
cat > app/main.c <<'SRC'
int twice(int x);
int main(void) { return twice(0); }
SRC
echo 'int helper(void) { return 1; }' > app/helper.c
echo 'int broken(void) { return undefined_name; }' > broken/bad.c
echo 'int fine(void) { return 0; }' > broken/fine.c

cat > mixed.xml <<'XML'
<!DOCTYPE Orrin_Project_File>
<solution Name="mixed" version="2">
  <configuration Name="Common"
    external_c_compile_command="gcc -c -MD -MF &quot;$(RelDependencyPath)&quot; -o &quot;$(RelTargetPath)&quot; &quot;$(RelInputPath)&quot;"
    external_archive_command="ar rcs &quot;$(RelTargetPath)&quot; $(Objects)"
    external_link_command="gcc -o &quot;$(RelTargetPath)&quot; $(Objects)"
    link_dependent_projects="Yes" />
  <configuration Name="Debug" />
  <project Name="util">
    <configuration Name="Common" project_type="Library" project_directory="lib" />
    <file file_name="util.c" />
    <file file_name="more.c" />
  </project>
  <project Name="app">
    <configuration Name="Common" project_type="Executable" project_directory="app"
      project_dependencies="util"
      post_build_command="sh -c &quot;echo post 2&gt;&amp;1; sleep 0.05&quot; &amp;&amp; touch post-ran" />
    <file file_name="main.c" />
    <file file_name="helper.c" />
  </project>
  <project Name="broken">
    <configuration Name="Common" project_type="Library" project_directory="broken" />
    <file file_name="fine.c" />
    <file file_name="bad.c" />
  </project>
</solution>
XML

runs=${BUILD_RUNS:-50}
i=0
while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    rm -f app/post-ran
    status=0
    timeout 60 "$ORRIN" build mixed.xml --config Debug --rebuild --keep-going -j 2 > out.txt 2>&1 || status=$?
    [ "$status" = 124 ] && fail "run $i hung: $(cat out.txt)"
    [ "$status" = 1 ] || fail "run $i: exit status $status: $(cat out.txt)"
    [ -f app/post-ran ] || fail "run $i: post-build did not run: $(cat out.txt)"
    # The log tree: the compile error under the broken project's own title
    # and its compile step, nothing of it under the other projects.
    awk '
        /^Rebuilding / { project = $2 }
        /^  [A-Z]/ { step = $0 }
        /^    / && /error:/ && !(project ~ /broken/ && step ~ /Compiling .bad.c/) { bad = 1 }
        END { exit bad }' out.txt || fail "run $i: error outside its step: $(cat out.txt)"
    grep -q "^Rebuilding 'broken' from solution" out.txt || fail "run $i: no title for broken: $(cat out.txt)"
    grep -q "^Build failed: .* 1 Error," out.txt || fail "run $i: counts: $(cat out.txt)"
done

# One project of many files, built -j 3 through a compile command that needs
# a shell: at most three compilers at a time, and more than one. One file's
# name holds shell syntax; it compiles as a name and runs nothing.
mkdir -p many
: > many/files.xml
for n in 1 2 3 4 5 6 7 8 9 10 11 12; do
    echo "int f$n(void) { return $n; }" > "many/f$n.c"
    echo "<file file_name=\"f$n.c\" />" >> many/files.xml
done
evil='x$(touch PWNED)`touch PWNED2`;touch PWNED3 '"'"'q"'
printf 'int evil(void) { return 0; }\n' > "many/$evil.c"
cat > many/probe.sh <<'SRC'
#!/bin/sh
# Notes when a compile starts and ends (appends are atomic), then compiles.
echo start >> "$PROBE_LOG"
sleep 0.2
"$@"
status=$?
echo end >> "$PROBE_LOG"
exit $status
SRC
chmod +x many/probe.sh
cat > many.xml <<XML
<!DOCTYPE Orrin_Project_File>
<solution Name="many" version="2">
  <configuration Name="Debug" />
  <project Name="many">
    <configuration Name="Common" project_type="Library" project_directory="many"
      external_c_compile_command="./probe.sh gcc -c -o &quot;\$(RelTargetPath)&quot; &quot;\$(RelInputPath)&quot; 2&gt;&amp;1"
      external_archive_command="ar rcs &quot;\$(RelTargetPath)&quot; \$(Objects)" />
    $(cat many/files.xml)
    <file file_name="$(printf '%s' "$evil" | sed 's/&/\&amp;/g; s/"/\&quot;/g; s/</\&lt;/g').c" />
  </project>
</solution>
XML
export PROBE_LOG="$WORK_DIR/probe.log"
: > "$PROBE_LOG"
timeout 120 "$ORRIN" build many.xml -j 3 > many.txt 2>&1 || fail "many files: $(cat many.txt)"
ls many/PWNED* PWNED* 2>/dev/null && fail "a file name ran as shell code"
ar t many/Output/Debug/Exe/many.a | grep -qF "$evil.o" || fail "odd name not archived: $(ar t many/Output/Debug/Exe/many.a)"
most=$(awk '/start/ { n++ } /end/ { n-- } n > most { most = n } END { print most }' "$PROBE_LOG")
[ "$most" -le 3 ] && [ "$most" -ge 2 ] || fail "$most compilers at a time with -j 3"
echo PASS
