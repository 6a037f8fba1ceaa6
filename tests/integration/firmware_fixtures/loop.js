// The firmware loop from one script: build the active project, download its
// program, verify it, reset, run to report(), read the summary the program
// computed and a few samples, step, and run to the end.
// Argument: the program file (ELF) that the active project builds.
var program = WScript.Arguments[0];

function check(ok, what) {
    if (!ok) TargetInterface.error("loop.js: " + what);
}
function hex(value) {
    return "0x" + ("0000000" + value.toString(16)).slice(-8);
}
// Memory words as the program's signed ints.
function signed(value) {
    return value >= 0x80000000 ? value - 0x100000000 : value;
}

check(Build.buildActiveProject(), "the build of " + Build.activeProject() + " failed");
var elf = new ElfFile();
elf.load(program);

check(TargetInterface.download(program), "the download failed");
check(TargetInterface.verify(program), "the verify failed");
// The server's reset takes the stack pointer and the entry point from the
// vector table just downloaded.
TargetInterface.setTargetProperty("gdb_server_reset_command", "system_reset");
TargetInterface.reset();
var entry = elf.getEntryPoint() - (elf.getEntryPoint() % 2);
check(TargetInterface.getRegister("pc") == entry, "the reset did not start at " + hex(entry));

var report = elf.symbolValue("report");
check(report !== undefined, "no symbol report in " + program);
TargetInterface.setBreakpoint(report);
TargetInterface.go();
check(TargetInterface.waitForStop(30000), "the program did not reach report()");
check(TargetInterface.getRegister("pc") == report, "stopped at " + hex(TargetInterface.getRegister("pc")));
WScript.Echo("stopped in report at " + hex(report));

var s = TargetInterface.peekMultUint32(elf.symbolValue("result"), 5);
WScript.Echo("count " + s[0]);
WScript.Echo("minimum " + signed(s[1]));
WScript.Echo("maximum " + signed(s[2]));
WScript.Echo("total " + signed(s[3]));
WScript.Echo("checksum " + s[4]);
var samples = elf.symbolValue("samples");
WScript.Echo("samples[5] " + signed(TargetInterface.peekUint32(samples + 5 * 4)));
WScript.Echo("samples[23] " + signed(TargetInterface.peekUint32(samples + 23 * 4)));

TargetInterface.step();
check(TargetInterface.getRegister("pc") != report, "the step did not move on from report()");
WScript.Echo("stepped to " + hex(TargetInterface.getRegister("pc")));
TargetInterface.clearBreakpoint(report);
TargetInterface.go();
check(TargetInterface.waitForStop(30000), "the program did not end");
WScript.Echo("program ended");
