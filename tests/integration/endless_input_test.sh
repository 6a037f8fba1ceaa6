#!/bin/sh
# Inputs that never end (/dev/zero, a FIFO whose writer never stops, endless
# standard input) end every command with an error that names the input, not
# with memory running out or a success.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A regression that reads without end must not take the machine with it. A
# sanitizer build reserves terabytes of address space up front, so there the
# resident memory is capped instead of the address space.
if ldd "$ORRIN" 2> /dev/null | grep -q libasan; then
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}hard_rss_limit_mb=2048"
    export ASAN_OPTIONS
else
    ulimit -v 4194304
fi

# The FIFO's writer reopens it whenever a reader has closed it, so that a
# command that looks at its input before reading it still finds a writer.
feeder=""
stop_feeder() {
    [ -z "$feeder" ] || kill -- "-$feeder" 2> /dev/null || true
    [ -z "$feeder" ] || wait "$feeder" 2> /dev/null || true
    feeder=""
}
trap stop_feeder EXIT
mkfifo endless.fifo

# run INPUT "expected stderr text" ARGS...: ARGS with @ standing for INPUT;
# `timeout` only guards against a hang.
run() {
    input=$1 wanted=$2
    shift 2
    args=""
    for a in "$@"; do
        [ "$a" = @ ] && a=$input
        args="$args '$a'"
    done
    if [ "$input" = endless.fifo ]; then
        setsid sh -c 'while :; do yes > endless.fifo; done 2> /dev/null' &
        feeder=$!
    fi
    status=0
    eval "timeout 300 '$ORRIN' $args" < /dev/null > /dev/null 2> err.txt || status=$?
    stop_feeder
    [ "$status" = 1 ] || fail "orrin$args exited $status: $(head -c 500 err.txt)"
    grep -qF -e "$wanted" err.txt || fail "orrin$args: wanted '$wanted', got: $(head -c 500 err.txt)"
}

# Commands that read a named file whole, or as records, or as a document,
# from /dev/zero; the readers that differ also from a FIFO that never ends.
while IFS='|' read -r inputs wanted args; do
    for input in $inputs; do
        too_long="cannot read $input: longer than 268435456 bytes (not a regular file)"
        shown=$(printf '%s' "$wanted" | sed -e "s|@|$input|g" -e "s|TOO_LONG|$too_long|")
        # shellcheck disable=SC2086
        run "$input" "$shown" $args
    done
done << 'EOF'
/dev/zero endless.fifo|TOO_LONG|script @
/dev/zero|TOO_LONG|elf symbols @
/dev/zero|TOO_LONG|expr --elf @ 1
/dev/zero|TOO_LONG|dwarf addr2line @ 0
/dev/zero endless.fifo|TOO_LONG|load info --from bin @
/dev/zero|TOO_LONG|load convert @ -o out.hex --from bin
/dev/zero|TOO_LONG|colour @
/dev/zero endless.fifo|line 1|load info --from ihex @
/dev/zero|line 1|load info --from srec @
/dev/zero endless.fifo|@: error: file larger than 256 MiB|stapl @ --list
/dev/zero endless.fifo|@|forth @
/dev/zero endless.fifo|couldn't read @|xmlpp @
/dev/zero|couldn't read @|memmap @
/dev/zero endless.fifo|@ cannot access|project show @
/dev/zero|@ cannot access|build @
/dev/zero|@ cannot access|macro expand --solution @ x
/dev/zero|Cannot open @ for reading|convert-ld @
/dev/zero endless.fifo|unsupported package file format|pack list @
EOF
[ ! -e out.hex ] || fail "load convert wrote out.hex from an endless input"

# A writer that writes once into a FIFO and leaves: its bytes reach the
# command (a look at the input before reading it must not take them).
mkfifo once.fifo
printf 'int answer;\n' > once.fifo &
writer=$!
status=0
timeout 60 "$ORRIN" colour once.fifo --lang c --format styles > once.out 2> err.txt || status=$?
wait "$writer" 2> /dev/null || true
[ "$status" = 0 ] || fail "colour from a FIFO written once exited $status: $(head -c 500 err.txt)"
grep -q answer once.out || fail "colour from a FIFO written once lost its input: $(head -c 200 once.out)"

# Standard input: line readers refuse an endless line; whole readers stop at
# the limit, from a device and from a pipe.
printf 'int main(void) { return 0; }\n' > m.c
arm-none-eabi-gcc -g -c m.c -o m.o
long_line="line 1 is longer than 16777216 bytes"
too_long="cannot read /dev/stdin: longer than 268435456 bytes (not a regular file)"
while IFS='|' read -r wanted args; do
    status=0
    # shellcheck disable=SC2086
    timeout 300 "$ORRIN" $args < /dev/zero > /dev/null 2> err.txt || status=$?
    [ "$status" = 1 ] || fail "orrin $args < /dev/zero exited $status: $(head -c 500 err.txt)"
    grep -qF -e "$wanted" err.txt || fail "orrin $args < /dev/zero: $(head -c 500 err.txt)"
done << EOF
$long_line|diag
$long_line|script
$long_line|dwarf addr2line m.o
$too_long|forth
$too_long|colour -
EOF
for args in forth "colour -"; do
    status=0
    # shellcheck disable=SC2086
    yes | timeout 300 "$ORRIN" $args > /dev/null 2> err.txt || status=$?
    [ "$status" = 1 ] || fail "yes | orrin $args exited $status: $(head -c 500 err.txt)"
    grep -qF -e "$too_long" err.txt || fail "yes | orrin $args: $(head -c 500 err.txt)"
done
echo "endless input: ok"
