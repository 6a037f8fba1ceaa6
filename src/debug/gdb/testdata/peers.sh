# Shared by the GDB-server tests: a fresh work directory, failure, free
# ports, and every started process stopped by its id on the way out.
# Sourced after ORRIN, WORK_DIR and SOURCE_DIR are checked.
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR"
cd "$WORK_DIR"
fail() { echo "FAIL: $*" >&2; exit 1; }
# Ids of the processes started; cleanup stops them.
pids=""
cleanup() {
    for p in $pids; do
        kill "$p" 2> /dev/null || true
        wait "$p" 2> /dev/null || true
    done
}
trap cleanup EXIT
# A port nothing listens on: the system picks it for a socket bound to port 0.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
