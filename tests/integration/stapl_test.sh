#!/bin/sh
# orrin stapl end to end on the simulated JTAG chain: listing actions, reading
# an IDCODE through a BYPASS device, programming and verifying the simulated
# memory, the exit status as the program's exit code, located errors, Ctrl-C
# stopping an endless loop, and STAPL colouring of .jam files.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
mkdir -p "$WORK_DIR"
fail() { echo "FAIL: $*" >&2; exit 1; }
SEEDS="$SOURCE_DIR/fuzz/seeds/stapl_fuzz"
CHAIN='jtag-sim:idcode=0x4BA00477;idcode=0x12345678,irlen=5'

# 1. --list shows actions and procedure kinds without a target.
"$ORRIN" stapl "$SEEDS/program.stp" --list >"$WORK_DIR/list.out" 2>"$WORK_DIR/list.err"
printf 'PROGRAM\n    PROG\n    VERIFY (RECOMMENDED)\n' | cmp -s - "$WORK_DIR/list.out" ||
    fail "list: $(cat "$WORK_DIR/list.out")"

# 2. IDCODE of the second device; PRINT and EXPORT on stdout, the log on stderr.
"$ORRIN" stapl "$SEEDS/idcode.stp" --target "$CHAIN" >"$WORK_DIR/id.out" 2>"$WORK_DIR/id.err" ||
    fail "idcode run: $(cat "$WORK_DIR/id.err")"
printf 'IDCODE=12345678\nlow half 22136\n' | cmp -s - "$WORK_DIR/id.out" || fail "idcode: $(cat "$WORK_DIR/id.out")"
grep -q '^Executing script$' "$WORK_DIR/id.err" || fail "no phase lines: $(cat "$WORK_DIR/id.err")"
grep -q '^Exit code 0: Success$' "$WORK_DIR/id.err" || fail "no exit line"

# 2a. The log is status: --quiet leaves standard error empty and the data as
#     they were; error lines stay.
"$ORRIN" stapl "$SEEDS/idcode.stp" --target "$CHAIN" --quiet >"$WORK_DIR/idq.out" 2>"$WORK_DIR/idq.err" ||
    fail "quiet idcode run: $(cat "$WORK_DIR/idq.err")"
cmp -s "$WORK_DIR/id.out" "$WORK_DIR/idq.out" || fail "quiet data: $(cat "$WORK_DIR/idq.out")"
[ ! -s "$WORK_DIR/idq.err" ] || fail "quiet run logged: $(cat "$WORK_DIR/idq.err")"
"$ORRIN" stapl "$SEEDS/program.stp" -l -q 2>"$WORK_DIR/listq.err" | cmp -s - "$WORK_DIR/list.out" || fail "quiet list"
[ ! -s "$WORK_DIR/listq.err" ] || fail "quiet list logged: $(cat "$WORK_DIR/listq.err")"

# 3. Program and verify (the memory belongs to device 0, the other in BYPASS).
"$ORRIN" stapl "$SEEDS/program.stp" --action program --target 'jtag-sim:memory=1K;idcode=none,irlen=5' \
    >/dev/null 2>"$WORK_DIR/prog.err" || fail "program: $(cat "$WORK_DIR/prog.err")"

# 4. The exit status is the program's exit code; --define sets initial values.
cat >"$WORK_DIR/exit.stp" <<'STP'
ACTION CHECK = MAIN;
DATA SETTINGS;
  INTEGER CODE = 0;
ENDDATA;
PROCEDURE MAIN USES SETTINGS;
  PRINT "code ", CODE;
  EXIT CODE;
ENDPROC;
STP
status=0
"$ORRIN" stapl "$WORK_DIR/exit.stp" --target jtag-sim --define code=11 >"$WORK_DIR/exit.out" 2>"$WORK_DIR/exit.err" ||
    status=$?
[ "$status" = 11 ] || fail "exit status $status, want 11"
grep -q 'Exit code 11: Verify failure' "$WORK_DIR/exit.err" || fail "exit log: $(cat "$WORK_DIR/exit.err")"
# A code that 8 bits cannot hold never reads as success: 1-255 as they are,
# any other non-zero code 255.
for pair in 255:255 256:255 512:255 -1:255 1:1; do
    status=0
    "$ORRIN" stapl "$WORK_DIR/exit.stp" --target jtag-sim --define "code=${pair%%:*}" >/dev/null 2>&1 ||
        status=$?
    [ "$status" = "${pair#*:}" ] || fail "EXIT ${pair%%:*}: exit status $status, want ${pair#*:}"
done

# 5. Errors are located as FILE(LINE): error: MESSAGE and nothing runs.
printf 'ACTION A = P;\nPROCEDURE P;\n  INTEGER X;\n  BOOLEAN B[4];\n  X = B[];\nENDPROC;\n' >"$WORK_DIR/bad.stp"
status=0
"$ORRIN" stapl "$WORK_DIR/bad.stp" --target jtag-sim >/dev/null 2>"$WORK_DIR/bad.err" || status=$?
[ "$status" = 1 ] || fail "bad program exit status $status"
grep -q "bad.stp(5): error: can't assign array to scalar X" "$WORK_DIR/bad.err" || fail "bad: $(cat "$WORK_DIR/bad.err")"
grep -q '^Compilation failed$' "$WORK_DIR/bad.err" || fail "no Compilation failed"
grep -q 'Executing script' "$WORK_DIR/bad.err" && fail "a program with errors ran"
status=0
"$ORRIN" stapl "$WORK_DIR/bad.stp" --target jtag-sim --quiet >/dev/null 2>"$WORK_DIR/badq.err" || status=$?
[ "$status" = 1 ] || fail "quiet bad program exit status $status"
[ "$(cat "$WORK_DIR/badq.err")" = "$WORK_DIR/bad.stp(5): error: can't assign array to scalar X" ] ||
    fail "quiet bad: $(cat "$WORK_DIR/badq.err")"
for args in "--target jtag-sim" "--list"; do
    status=0
    "$ORRIN" stapl "$WORK_DIR/missing.stp" $args 2>"$WORK_DIR/missing.err" || status=$?
    [ "$status" = 1 ] || fail "missing file ($args): exit $status"
    [ "$(cat "$WORK_DIR/missing.err")" = "orrin: stapl: Can't open file $WORK_DIR/missing.stp: No such file or directory" ] ||
        fail "missing file ($args): $(cat "$WORK_DIR/missing.err")"
done
status=0
"$ORRIN" stapl "$WORK_DIR/exit.stp" --target loader-tcp:127.0.0.1:1 2>/dev/null || status=$?
[ "$status" != 0 ] || fail "a target without JTAG succeeded"
# A connected target without JTAG: the refusal is said once, as an error line.
rm -f "$WORK_DIR/sim.out"
"$ORRIN" loader-sim --tcp 127.0.0.1:0 >"$WORK_DIR/sim.out" 2>"$WORK_DIR/sim.err" &
sim=$!
i=0
until grep -q '^listening on .*:[0-9][0-9]*$' "$WORK_DIR/sim.out" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 100 ] || { kill $sim; fail "loader-sim did not start: $(cat "$WORK_DIR/sim.err")"; }
    sleep 0.1
done
status=0
"$ORRIN" stapl "$WORK_DIR/exit.stp" --target "loader-tcp:$(sed -n '1s/^listening on //p' "$WORK_DIR/sim.out")" \
    >/dev/null 2>"$WORK_DIR/nojtag.err" || status=$?
kill $sim
wait $sim 2>/dev/null || true
[ "$status" = 1 ] || fail "a target without JTAG: exit $status"
[ "$(cat "$WORK_DIR/nojtag.err")" = "$WORK_DIR/exit.stp: error: Target interface doesn't support STAPL execution" ] ||
    fail "a target without JTAG: $(cat "$WORK_DIR/nojtag.err")"

# 6. Ctrl-C stops an endless GOTO loop.
printf 'ACTION A = P;\nPROCEDURE P;\nAGAIN: GOTO AGAIN;\nENDPROC;\n' >"$WORK_DIR/loop.stp"
"$ORRIN" stapl "$WORK_DIR/loop.stp" --target jtag-sim 2>"$WORK_DIR/loop.err" &
pid=$!
i=0
until grep -q 'Executing script' "$WORK_DIR/loop.err" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 300 ] || { kill -9 $pid; fail "loop never started"; }
    sleep 0.1
done
kill -INT $pid
status=0
wait $pid || status=$?
[ "$status" = 130 ] || fail "interrupted run exit status $status"
grep -q 'Execution cancelled' "$WORK_DIR/loop.err" || fail "no cancel message"

# 7. .jam files are coloured as STAPL.
cp "$SEEDS/idcode.stp" "$WORK_DIR/idcode.jam"
"$ORRIN" colour "$WORK_DIR/idcode.jam" --format styles >"$WORK_DIR/jam.out"
"$ORRIN" colour "$WORK_DIR/idcode.jam" --format styles --lang stapl >"$WORK_DIR/stapl.out"
"$ORRIN" colour "$WORK_DIR/idcode.jam" --format styles --lang text >"$WORK_DIR/text.out"
cmp -s "$WORK_DIR/jam.out" "$WORK_DIR/stapl.out" || fail ".jam is not coloured as STAPL"
cmp -s "$WORK_DIR/jam.out" "$WORK_DIR/text.out" && fail ".jam is coloured as plain text"
echo "stapl: ok"
