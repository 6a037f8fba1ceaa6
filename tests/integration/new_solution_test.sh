#!/bin/sh
# README's Quick start, command for command, on each board orrin new knows:
# a starter solution written into an empty folder, built, downloaded into
# QEMU started halted, run to its first breakpoint with the program's result
# printed, and run to its end. Then what orrin new refuses: an existing file
# (nothing is written, the file is kept) and a name that is not a plain word.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}" "${SOURCE_DIR:?}"
. "$SOURCE_DIR/src/debug/gdb/testdata/peers.sh"
trap 'exit 1' INT TERM

# board, emulator command
quick_start() {
    board=$1
    shift
    mkdir "$board"
    (
        cd "$board"
        "$ORRIN" new hello --board "$board" 2> new.out || { cat new.out; fail "$board: orrin new failed"; }
        grep -q "orrin build hello.xml" new.out || { cat new.out; fail "$board: no next steps"; }
        "$ORRIN" build hello.xml > build.out 2>&1 || { cat build.out; fail "$board: build failed"; }
        grep -q "0 Errors, 0 Warnings" build.out || { cat build.out; fail "$board: the build warned"; }
        port=$(free_port)
        "$@" -nographic -monitor none -serial none -semihosting-config enable=on,target=gdb -S \
            -gdb "tcp:127.0.0.1:$port" > qemu.out 2>&1 &
        qpid=$!
        "$ORRIN" target --solution hello.xml --project hello --set gdb_server_hostname=127.0.0.1 \
            --set "gdb_server_port=$port" --set gdb_server_connect_timeout=10 \
            -e "download Output/Debug/Exe/hello.elf" -e "continue --timeout 30" -e "print result" \
            -e "continue --timeout 30" > run.out 2>&1 || { cat run.out; kill $qpid; fail "$board: debugging failed"; }
        kill $qpid 2> /dev/null || true
        wait $qpid 2> /dev/null || true
        cat run.out
        for expected in "Startup completed at main" "in report (" "{count = 10, sum = 385}" \
            "hello: the first 10 squares add up to 385" "Program exited with code 0"; do
            grep -qF "$expected" run.out || fail "$board: no '$expected'"
        done
    )
}
quick_start lm3s6965evb qemu-system-arm -M lm3s6965evb
quick_start mps2-an385 qemu-system-arm -M mps2-an385
quick_start virt-rv32 qemu-system-riscv32 -M virt -bios none

echo "--- an existing file is kept and nothing is written"
mkdir taken
echo "mine" > taken/main.c
status=0
"$ORRIN" new hello -C taken 2> taken.err || status=$?
[ $status -eq 1 ] || fail "orrin new over an existing file exited $status"
grep -q "main.c exists" taken.err || { cat taken.err; fail "no reason given"; }
[ "$(cat taken/main.c)" = mine ] || fail "the existing main.c was changed"
[ "$(ls taken)" = main.c ] || fail "orrin new wrote files next to an existing one: $(ls taken)"

echo "--- a name that is not a plain word"
for name in 'a;b' '../x' '$(touch PWNED)' '-x' ''; do
    status=0
    "$ORRIN" new -- "$name" > /dev/null 2>&1 || status=$?
    [ $status -eq 2 ] || fail "orrin new '$name' exited $status"
done
[ ! -e PWNED ] || fail "a name ran as a command"
echo "new_solution_test: ok"
