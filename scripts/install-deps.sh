#!/bin/sh
# Installs, with apt-get, only the Debian packages that are missing.
# Usage: scripts/install-deps.sh
set -eu

PACKAGES="
g++ make cmake ninja-build pkg-config
googletest libgtest-dev libgmock-dev libbenchmark-dev
zlib1g-dev libbz2-dev libdeflate-dev libpcre2-dev libcli11-dev
clang libclang-rt-14-dev clang-format
gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi gcc-multilib
qemu-system-arm qemu-system-misc srecord gdb-multiarch gdbserver gforth
gcc-riscv64-unknown-elf picolibc-riscv64-unknown-elf nlohmann-json3-dev
socat hyperfine distcc
libpugixml-dev source-highlight python3-pygments mujs duktape
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    echo "install-deps: everything is installed"
    exit 0
fi

echo "install-deps: installing$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
