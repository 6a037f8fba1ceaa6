#!/bin/sh
# orrin forth end to end: the shared benchmark programs give their expected
# checksum lines, results agree with gforth, errors exit 1 with a located
# message, and standard input is read as a script.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
mkdir -p "$WORK_DIR"
BENCH_DIR="$SOURCE_DIR/../shared/bench/forth"
fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. The benchmark programs (prelude + program, one file, as the bench runs them).
if [ -d "$BENCH_DIR" ]; then
    for b in fib nested sieve gcd case catch strings xt; do
        cat "$BENCH_DIR/prelude-ours.fs" "$BENCH_DIR/$b.fs" >"$WORK_DIR/$b.fs"
        got=$("$ORRIN" forth "$WORK_DIR/$b.fs" </dev/null | sed 's/[[:space:]]*$//' | grep -v '^$')
        want=$(grep "^$b:" "$BENCH_DIR/expected.txt" | sed 's/ *$//')
        [ "$got" = "$want" ] || fail "$b: got '$got', want '$want'"
    done
else
    # The benchmark programs live beside the repository, not in it; a clone
    # without them still runs every other check below.
    echo "note: $BENCH_DIR not present; benchmark programs not checked"
fi

# 2. The same program through gforth and through orrin gives the same output.
cat >"$WORK_DIR/common.fs" <<'FS'
: FACT ( n -- n! ) DUP 2 < IF DROP 1 ELSE DUP 1- RECURSE * THEN ;
: SHOW 16 0 DO I FACT . LOOP CR ;
SHOW
-7 2 / . -7 2 MOD . 7 -2 / . 7 -2 MOD . 1000000 3000 7 */ . CR
: TRI 0 SWAP 0 ?DO I + LOOP ; 100 TRI . 0 TRI . CR
: CL 10 0 DO I 3 = IF I LEAVE THEN LOOP ; CL . CR
: CS CASE 1 OF 11 ENDOF 2 OF 22 ENDOF 0 SWAP ENDCASE ; 1 CS . 2 CS . 5 CS . CR
: T1 ( n -- ) DUP 0< IF 42 THROW THEN DROP ; -1 ' T1 CATCH . 1 ' T1 CATCH . CR
0 [IF] 1 . [ELSE] 2 . [THEN] CR
-1 1 RSHIFT 60 RSHIFT . 5 3 XOR . -1 -5 U< . 3 1 5 WITHIN . CR
: IJ 3 1 DO 2 0 DO I J . . J I . . LOOP LOOP ; IJ CR
: G BEGIN DUP WHILE 1- REPEAT ; 5 G . : Z 0= IF 1 ELSE 2 THEN ; 0 Z . 5 Z . CR
: L DUP 3 < IF 1+ THEN ; 2 L . 3 L . : E 7 = IF 1 ELSE 2 THEN ; 7 E . 8 E . CR
: P 0 4 0 DO I + LOOP ; P . : OP OVER + ; 1 2 OP . . : BT 1 2 BEGIN + DUP 10 < WHILE 1 REPEAT ; BT . CR
VARIABLE V 5 V ! : FP 1 V @ + ; FP . : IP 0 5 0 DO I + I + LOOP ; IP . CR
18446744073709551615 . $FFFFFFFFFFFFFFFF . -9223372036854775808 . CR
FS
command -v gforth >/dev/null || fail "gforth is not installed (scripts/install-deps.sh)"
gforth "$WORK_DIR/common.fs" -e bye >"$WORK_DIR/gforth.out" 2>&1
"$ORRIN" forth "$WORK_DIR/common.fs" </dev/null >"$WORK_DIR/orrin.out"
diff "$WORK_DIR/gforth.out" "$WORK_DIR/orrin.out" >&2 || fail "output differs from gforth"

# 3. An uncaught error stops the run with exit 1 and the file and line.
printf '1 2 +\n: BROKEN NOSUCH ;\n' >"$WORK_DIR/bad.fs"
if "$ORRIN" forth "$WORK_DIR/bad.fs" </dev/null >"$WORK_DIR/bad.out" 2>"$WORK_DIR/bad.err"; then
    fail "a failing file exited 0"
fi
grep -q "bad.fs:2: NOSUCH: undefined word" "$WORK_DIR/bad.err" || fail "error text: $(cat "$WORK_DIR/bad.err")"

# 4. --eval after files, STRING-ARG, and a script on standard input.
out=$("$ORRIN" forth --arg hello --eval 'STRING-ARG . 6 7 * .' </dev/null)
[ "$out" = "hello 42 " ] || fail "--eval gave '$out'"
out=$(printf ': SQ DUP * ;\n12 SQ .\n' | "$ORRIN" forth)
[ "$out" = "144 " ] || fail "stdin script gave '$out'"

# 5. File words write a real file that other tools can read.
"$ORRIN" forth --eval "S\" $WORK_DIR/written.txt\" W/O CREATE-FILE DROP DUP S\" line one\" ROT WRITE-LINE DROP CLOSE-FILE DROP" </dev/null
[ "$(cat "$WORK_DIR/written.txt")" = "line one" ] || fail "WRITE-LINE output"

# 6. >NUMBER accumulates into a double (low cell below, high on top), as gforth does.
prog='1 0 S" 7x" >NUMBER . DROP . .  -1 0 S" 0" >NUMBER 2DROP . .'
want=$(gforth -e "$prog bye" </dev/null)
out=$("$ORRIN" forth --eval "$prog" </dev/null)
[ "$out" = "$want" ] || fail ">NUMBER gave '$out', gforth '$want'"
# 7. Output that ends inside a line gets a final line feed; BYE ends a run as a
#    success and skips what follows; an integer literal too big for a cell is an
#    error with its line.
"$ORRIN" forth --eval '1 2 + .' </dev/null >"$WORK_DIR/lf.out"
[ "$(od -An -c "$WORK_DIR/lf.out" | tr -s ' ')" = " 3 \n" ] || fail "no final line feed: $(od -c "$WORK_DIR/lf.out")"
printf '1 .\nBYE 2 .\n3 .\n' >"$WORK_DIR/bye.fs"
out=$("$ORRIN" forth "$WORK_DIR/bye.fs" --eval '4 .' </dev/null) || fail "BYE exited $?"
[ "$out" = "1 " ] || fail "BYE gave '$out'"
printf '1 2 +\n12345678901234567890123456789012345678 .\n' >"$WORK_DIR/big.fs"
if "$ORRIN" forth "$WORK_DIR/big.fs" </dev/null >/dev/null 2>"$WORK_DIR/big.err"; then fail "a huge literal exited 0"; fi
grep -q "big.fs:2: 12345678901234567890123456789012345678: number out of range" "$WORK_DIR/big.err" ||
    fail "huge literal: $(cat "$WORK_DIR/big.err")"

# 8. The console on a terminal (a pseudo-terminal from script(1)) leaves on BYE.
command -v script >/dev/null || fail "script (util-linux) is not installed"
printf '2 3 + .\nBYE\n' | timeout 30 script -qec "\"$ORRIN\" forth --history \"$WORK_DIR/history\"" /dev/null \
    >"$WORK_DIR/console.out" 2>&1 || fail "console did not leave on BYE: $(cat "$WORK_DIR/console.out")"
grep -q "5 OK" "$WORK_DIR/console.out" || fail "console output: $(cat "$WORK_DIR/console.out")"
grep -q "Interpreter v" "$WORK_DIR/console.out" || fail "no banner: $(cat "$WORK_DIR/console.out")"
#    --quiet leaves out the banner, not the console's answers.
printf '2 3 + .\nBYE\n' | timeout 30 script -qec "\"$ORRIN\" forth --quiet --history \"$WORK_DIR/history\"" /dev/null \
    >"$WORK_DIR/quiet.out" 2>&1 || fail "quiet console: $(cat "$WORK_DIR/quiet.out")"
grep -q "5 OK" "$WORK_DIR/quiet.out" || fail "quiet console output: $(cat "$WORK_DIR/quiet.out")"
if grep -q "Interpreter v" "$WORK_DIR/quiet.out"; then fail "--quiet showed the banner"; fi

# 9. A file that is not there: its name and the system's reason, nothing run.
status=0
"$ORRIN" forth "$WORK_DIR/missing.fs" --eval '1 .' </dev/null >"$WORK_DIR/missing.out" 2>"$WORK_DIR/missing.err" || status=$?
[ "$status" = 1 ] || fail "missing file: exit $status"
[ "$(cat "$WORK_DIR/missing.err")" = "orrin: forth: $WORK_DIR/missing.fs: non-existent file" ] ||
    fail "missing file: $(cat "$WORK_DIR/missing.err")"
[ ! -s "$WORK_DIR/missing.out" ] || fail "missing file: ran the --eval text"
echo "forth integration: ok"
