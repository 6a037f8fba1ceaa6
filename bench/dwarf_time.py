#!/usr/bin/env python3
"""Runs a command with standard input from a file and output thrown away,
and prints "CPU-SECONDS PEAK-KB" of that command alone (user + system time
from the kernel's accounting, finer than /usr/bin/time's hundredths).
Exits with the command's status.

Usage: dwarf_time.py INPUT COMMAND [ARGUMENT...]
"""
import os
import sys

source, command = sys.argv[1], sys.argv[2:]
with open(source, "rb") as stdin, open(os.devnull, "wb") as sink:
    pid = os.fork()
    if pid == 0:
        os.dup2(stdin.fileno(), 0)
        os.dup2(sink.fileno(), 1)
        os.dup2(sink.fileno(), 2)
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
print("%.6f %d" % (usage.ru_utime + usage.ru_stime, usage.ru_maxrss))
sys.exit(os.waitstatus_to_exitcode(status))
