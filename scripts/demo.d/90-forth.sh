#!/bin/sh
# The Forth interpreter: a script with typed cells, defining words, CATCH and
# the file words, then one of the benchmark programs timed beside gforth.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}" "${SOURCE_DIR:?}"
mkdir -p "$DEMO_DIR/forth"
cd "$DEMO_DIR/forth"
cat >demo.fs <<'FS'
\ typed cells: integers, floats, strings, data and code addresses
.( integers: ) $FF . %101 . -12 . CR
.( floats:   ) 1.5E2 . 2E FSIN . CR
.( strings:  ) S" <b>bold & brave</b>" HTML-ESCAPE . CR
.( code:     ) ' DUP . CR
: COUNTER ( "name" -- ) CREATE 0 , DOES> +! ;
COUNTER HITS  3 HITS 4 HITS
.( counter:  ) ' HITS >BODY @ . CR
: SAFE/ ( a b -- q ) ['] / CATCH IF 2DROP -1 THEN ;
.( caught:   ) 10 2 SAFE/ . 1 0 SAFE/ . CR
S" squares.txt" W/O CREATE-FILE THROW VALUE FID
S" 1 4 9 16 25" FID WRITE-LINE THROW  FID CLOSE-FILE THROW
.( wrote squares.txt) CR
FS
echo "\$ orrin forth demo.fs"
"$ORRIN" forth demo.fs
echo "\$ cat squares.txt"
cat squares.txt

BENCH="$SOURCE_DIR/../shared/bench/forth"
if [ -d "$BENCH" ] && command -v gforth >/dev/null; then
    cat "$BENCH/prelude-ours.fs" "$BENCH/fib.fs" >fib.fs
    echo "\$ orrin forth fib.fs      (18.5 million calls)"
    /usr/bin/time -f '  %U s CPU' "$ORRIN" forth fib.fs
    echo "\$ gforth fib.fs -e bye"
    /usr/bin/time -f '  %U s CPU' gforth "$BENCH/prelude-gforth.fs" "$BENCH/fib.fs" -e bye
fi
