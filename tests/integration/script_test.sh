#!/bin/sh
# orrin script: listings of compiled scripts, syntax errors, and running scripts
# with the host objects against real files, programs and arm-none-eabi output.
set -eu
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A listing for every function, with names, constants and jump targets.
"$ORRIN" script --disassemble "$SOURCE_DIR/src/script/javascript/testdata/fib.js" > fib.lst
grep -q '^script .*fib.js line 1' fib.lst || fail "no script header"
grep -q '^function fib(n) line 2' fib.lst || fail "no function header"
grep -q "$(printf 'CALLG\tfib \\[idx=0\\] #1')" fib.lst || fail "no call of fib by name"
grep -q "$(printf 'JLT\t0011')" fib.lst || fail "no loop jump"
cmp -s fib.lst "$SOURCE_DIR/src/script/javascript/testdata/fib.lst" && fail "script name should be the path given"
"$ORRIN" script -d "$SOURCE_DIR/src/script/javascript/testdata/fib.js" | cmp -s - fib.lst || fail "-d differs"

# UTF-8 text in strings is listed as UTF-8 again.
printf 'var s = "gr\303\274\303\237e \342\202\254";\n' > utf8.js
"$ORRIN" script --disassemble utf8.js | grep -q "$(printf 'STR\t"gr\303\274\303\237e \342\202\254"')" ||
    fail "UTF-8 string constant"

# Syntax errors: the message, the script name and the line; exit status 1.
printf 'var a = 1;\nvar b = "open\n' > bad.js
if "$ORRIN" script --disassemble bad.js > out.txt 2> err.txt; then fail "bad.js compiled"; fi
grep -qx 'orrin: script: bad.js:2: newline in string constant' err.txt || fail "message: $(cat err.txt)"
[ ! -s out.txt ] || fail "output despite the error"

printf 'a = 1 b = 2\n' > semi.js
status=0; "$ORRIN" script --disassemble semi.js 2> err.txt || status=$?
[ "$status" = 1 ] || fail "status $status for a syntax error"
grep -qx "orrin: script: semi.js:1: expected ';', found an identifier" err.txt || fail "message: $(cat err.txt)"

# A missing file is an error, not an empty listing.
status=0; "$ORRIN" script --disassemble missing.js 2> err.txt || status=$?
[ "$status" = 1 ] || fail "status $status for a missing file"
grep -q 'missing.js' err.txt || fail "missing file not named"

# Syntax errors come before anything runs.
status=0; "$ORRIN" script bad.js 2> err.txt || status=$?
[ "$status" = 1 ] || fail "status $status for a syntax error when running"
grep -qx 'orrin: script: bad.js:2: newline in string constant' err.txt || fail "run syntax error: $(cat err.txt)"

# WScript.Quit ends the script with its status, from any depth (a comparator
# called by a native, inside try); nothing after it runs.
printf 'WScript.Echo("before");\nWScript.Quit(3);\nWScript.Echo("after");\n' > quit.js
status=0; "$ORRIN" script quit.js > out.txt || status=$?
[ "$status" = 3 ] || fail "status $status after WScript.Quit(3)"
[ "$(cat out.txt)" = before ] || fail "output around Quit: $(cat out.txt)"
printf 'try { [2, 1].sort(function () { WScript.Quit(4); }); } catch (e) {} finally { WScript.Echo("no"); }\n' > quit2.js
status=0; "$ORRIN" script quit2.js > out.txt || status=$?
[ "$status" = 4 ] && [ ! -s out.txt ] || fail "Quit from a comparator: status $status, output $(cat out.txt)"
printf 'WScript.Echo(1)\nWScript.Quit()\nWScript.Echo(2)\n' | "$ORRIN" script > out.txt || fail "Quit() in the console"
[ "$(cat out.txt)" = 1 ] || fail "console output around Quit: $(cat out.txt)"

# An uncaught value that is no Error object is shown by its toString().
printf 'var x = 1;\nthrow {toString: function () { return "custom failure"; }};\n' > throw.js
status=0; "$ORRIN" script throw.js 2> err.txt || status=$?
[ "$status" = 1 ] || fail "status $status for an uncaught object"
grep -qx 'orrin: script: throw.js:2: custom failure' err.txt || fail "uncaught object: $(cat err.txt)"

# A comment left open at the end is an error at the line it began on.
printf 'var a = 1;\n/* open\nvar b = 2;\n' > opencomment.js
status=0; "$ORRIN" script opencomment.js 2> err.txt || status=$?
[ "$status" = 1 ] || fail "status $status for an unterminated comment"
grep -qx 'orrin: script: opencomment.js:2: end of file in comment' err.txt || fail "open comment: $(cat err.txt)"

# A stream that never ends is refused, as a script file or as console input.
status=0; "$ORRIN" script /dev/zero 2> err.txt || status=$?
[ "$status" = 1 ] || fail "status $status for /dev/zero"
grep -qx 'orrin: script: cannot read /dev/zero: longer than 268435456 bytes (not a regular file)' err.txt ||
    fail "/dev/zero: $(cat err.txt)"
status=0; "$ORRIN" script < /dev/zero 2> err.txt || status=$?
[ "$status" = 1 ] || fail "status $status for a console fed from /dev/zero"
grep -qx 'orrin: script: line 1 is longer than 16777216 bytes' err.txt || fail "console /dev/zero: $(cat err.txt)"

# Usage errors exit with 2.
status=0; "$ORRIN" script --no-such-option x.js 2> /dev/null || status=$?
[ "$status" = 2 ] || fail "status $status for a usage error"
echo "script: ok"
