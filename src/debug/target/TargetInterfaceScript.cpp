// The script face of a target interface: the method table and the dispatch
// by method number.
#include "debug/target/TargetInterface.h"

#include "base/FileUtil.h"
#include "base/HException.h"
#include "script/javascript/Rooted.h"
#include "script/javascript/ScriptArrays.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

namespace orrin {

using js::Value;

namespace {

// Maps each script method name to the TargetInterface enum value that scriptCall switches on, and
// carries the help text shown for it. Dispatch goes by that value, not by position in this table,
// so entries may appear in any order; pokeUint32, for example, is listed before peekUint32.
constexpr js::MethodSpec kScriptMethods[] = {
    {"reset", 0, TargetInterface::Reset, 0, "<b>TargetInterface.reset()</b> resets the target."},
    {"isStopped", 0, TargetInterface::IsStopped, 0,
     "<b>TargetInterface.isStopped()</b> returns true when the target is stopped."},
    {"go", 0, TargetInterface::Go, 0, "<b>TargetInterface.go()</b> lets the target run."},
    {"stop", 0, TargetInterface::Stop, 0, "<b>TargetInterface.stop()</b> stops the target."},
    {"peekByte", 1, TargetInterface::PeekByte, 0,
     "<b>TargetInterface.peekByte(address)</b> reads a byte of target memory from address and returns it."},
    {"pokeByte", 2, TargetInterface::PokeByte, 0,
     "<b>TargetInterface.pokeByte(address, data)</b> writes the byte data to target memory at address."},
    {"peekWord", 1, TargetInterface::PeekWord, 0,
     "<b>TargetInterface.peekWord(address)</b> reads a word of target memory from address and returns it."},
    {"pokeWord", 2, TargetInterface::PokeWord, 0,
     "<b>TargetInterface.pokeWord(address, data)</b> writes the word data to target memory at address."},
    {"peekUint16", 1, TargetInterface::PeekUint16, 0,
     "<b>TargetInterface.peekUint16(address)</b> reads a 16-bit value of target memory from address and "
     "returns it."},
    {"pokeUint16", 2, TargetInterface::PokeUint16, 0,
     "<b>TargetInterface.pokeUint16(address, data)</b> writes the 16-bit value data to target memory at "
     "address."},
    {"pokeUint32", 2, TargetInterface::PokeUint32, 0,
     "<b>TargetInterface.pokeUint32(address, data)</b> writes the 32-bit value data to target memory at "
     "address."},
    {"peekUint32", 1, TargetInterface::PeekUint32, 0,
     "<b>TargetInterface.peekUint32(address)</b> reads a 32-bit value of target memory from address and "
     "returns it."},
    {"peekBytes", 2, TargetInterface::PeekBytes, 0,
     "<b>TargetInterface.peekBytes(address, length)</b> reads length bytes of target memory from address and "
     "returns them as an array."},
    {"pokeBytes", 3, TargetInterface::PokeBytes, 0,
     "<b>TargetInterface.pokeBytes(address, data)</b> writes the array of bytes data to target memory at "
     "address."},
    {"peekMultUint16", 2, TargetInterface::PeekMultUint16, 0,
     "<b>TargetInterface.peekMultUint16(address, length)</b> reads length 16-bit values of target memory "
     "from "
     "address and returns them as an array."},
    {"pokeMultUint16", 2, TargetInterface::PokeMultUint16, 0,
     "<b>TargetInterface.pokeMultUint16(address, data)</b> writes the array of 16-bit values data to target "
     "memory at address."},
    {"peekMultUint32", 2, TargetInterface::PeekMultUint32, 0,
     "<b>TargetInterface.peekMultUint32(address, length)</b> reads length 32-bit values of target memory "
     "from "
     "address and returns them as an array."},
    {"pokeMultUint32", 2, TargetInterface::PokeMultUint32, 0,
     "<b>TargetInterface.pokeMultUint32(address, data)</b> writes the array of 32-bit values data to target "
     "memory at address."},
    {"eraseBytes", 2, TargetInterface::EraseBytes, 0,
     "<b>TargetInterface.eraseBytes(address, length)</b> erases length bytes of target memory at address."},
    {"delay", 1, TargetInterface::Delay, 0, "<b>TargetInterface.delay(ms)</b> waits for ms milliseconds."},
    {"message", 1, TargetInterface::Message, 0,
     "<b>TargetInterface.message(message)</b> writes message to the target log."},
    {"error", 1, TargetInterface::Error, 0,
     "<b>TargetInterface.error(message)</b> writes message to the target log as an error and ends the "
     "script."},
    {"readBinary", 1, TargetInterface::ReadBinary, 0,
     "<b>TargetInterface.readBinary(filename)</b> reads the file filename and returns its bytes as an "
     "array."},
    {"writeBinary", 2, TargetInterface::WriteBinary, 0,
     "<b>TargetInterface.writeBinary(array, filename)</b> writes the array of bytes to the file filename."},
    {"setDeviceTypeProperty", 1, TargetInterface::SetDeviceTypeProperty, 0,
     "<b>TargetInterface.setDeviceTypeProperty(type)</b> sets the Device Type property of the target "
     "interface."},
    {"getProjectProperty", 1, TargetInterface::GetProjectProperty, 0,
     "<b>TargetInterface.getProjectProperty(savename)</b> returns the value of the project property "
     "savename."},
    {"peekBinary", 3, TargetInterface::PeekBinary, 0,
     "<b>TargetInterface.peekBinary(address, length, filename)</b> reads length bytes of target memory from "
     "address and writes them to the file filename."},
    {"pokeBinary", 2, TargetInterface::PokeBinary, 0,
     "<b>TargetInterface.pokeBinary(address, filename)</b> writes the contents of the file filename to "
     "target memory at address."},
    {"getTargetProperty", 1, TargetInterface::GetTargetProperty, 0,
     "<b>TargetInterface.getTargetProperty(savename)</b> returns the value of the target interface property "
     "savename."},
    {"setTargetProperty", 2, TargetInterface::SetTargetProperty, 0,
     "<b>TargetInterface.setTargetProperty(savename, value)</b> sets the target interface property savename "
     "to value."},
    {"crc32", 2, TargetInterface::Crc32, 0,
     "<b>TargetInterface.crc32(address, length)</b> returns the CRC-32 of length bytes of target memory at "
     "address."},
    {"expandMacro", 1, TargetInterface::ExpandMacro, 0,
     "<b>TargetInterface.expandMacro(string)</b> returns string with its macros expanded."},
    {"findByte", 3, TargetInterface::FindByte, 0,
     "<b>TargetInterface.findByte(address, length, byte)</b> returns the index of the first byte equal to "
     "byte in length bytes of target memory at address, or length when there is none."},
    {"findNotByte", 3, TargetInterface::FindNotByte, 0,
     "<b>TargetInterface.findNotByte(address, length, byte)</b> returns the index of the first byte not "
     "equal to byte in length bytes of target memory at address, or length when there is none."},
    {"download", 1, TargetInterface::Download, 0,
     "<b>TargetInterface.download(filename)</b> downloads the load file filename (ELF, Intel HEX, S-record, "
     "...) to the target and returns true when it succeeded."},
    {"verify", 1, TargetInterface::Verify, 0,
     "<b>TargetInterface.verify(filename)</b> compares target memory with the load file filename and returns "
     "true when they are equal."},
    {"step", 0, TargetInterface::Step, 0, "<b>TargetInterface.step()</b> executes one instruction."},
    {"setBreakpoint", 1, TargetInterface::SetBreakpoint, 0,
     "<b>TargetInterface.setBreakpoint(address)</b> sets a breakpoint at address."},
    {"clearBreakpoint", 1, TargetInterface::ClearBreakpoint, 0,
     "<b>TargetInterface.clearBreakpoint(address)</b> removes the breakpoint at address."},
    {"waitForStop", 1, TargetInterface::WaitForStop, 0,
     "<b>TargetInterface.waitForStop(ms)</b> waits up to ms milliseconds for the target to stop and returns "
     "true when it is stopped."},
    {"getRegister", 1, TargetInterface::GetRegister, 0,
     "<b>TargetInterface.getRegister(name)</b> returns the value of the register name."},
    {"setRegister", 2, TargetInterface::SetRegister, 0,
     "<b>TargetInterface.setRegister(name, value)</b> sets the register name to value."},
    {"backtrace", 0, TargetInterface::Backtrace, 0,
     "<b>TargetInterface.backtrace()</b> returns the call stack, innermost frame first, as an array of "
     "{level, address, functionName, file, line, inlined, args}; each of args is {name, type, value} (or "
     "error)."},
    {"getLocals", 1, TargetInterface::GetLocals, 0,
     "<b>TargetInterface.getLocals(frame)</b> returns the local variables of frame (0 innermost) as an array "
     "of {name, type, value} (or error)."},
    {"getArguments", 1, TargetInterface::GetArguments, 0,
     "<b>TargetInterface.getArguments(frame)</b> returns the arguments of frame as an array of "
     "{name, type, value} (or error)."},
    {"evaluate", 2, TargetInterface::Evaluate, 0,
     "<b>TargetInterface.evaluate(expression, frame)</b> returns expression evaluated in frame, formatted "
     "as print shows it."},
    {"stepLine", 0, TargetInterface::StepLine, 0,
     "<b>TargetInterface.stepLine()</b> runs to the next source line, over calls, and returns the stop as "
     "{reason, address, functionName, file, line, breakpoint, exitCode}."},
    {"stepIntoLine", 0, TargetInterface::StepIntoLine, 0,
     "<b>TargetInterface.stepIntoLine()</b> runs to the next source line, into calls, and returns the stop."},
    {"stepOut", 0, TargetInterface::StepOut, 0,
     "<b>TargetInterface.stepOut()</b> runs until the innermost frame returns and returns the stop."},
    {"setWatchpoint", 2, TargetInterface::SetWatchpoint, 0,
     "<b>TargetInterface.setWatchpoint(expression, kind)</b> stops the target when the object expression "
     "names is written (kind \"watch\"), read (\"rwatch\") or either (\"awatch\"); returns its number."},
    {"clearWatchpoint", 1, TargetInterface::ClearWatchpoint, 0,
     "<b>TargetInterface.clearWatchpoint(number)</b> removes the watchpoint number."},
    {"continueToStop", 1, TargetInterface::ContinueToStop, 0,
     "<b>TargetInterface.continueToStop(ms)</b> lets the target run until a breakpoint (whose condition "
     "holds) or a watchpoint stops it, for up to ms milliseconds, and returns the stop."},
    {"planDownload", 1, TargetInterface::PlanDownload, 0,
     "<b>TargetInterface.planDownload(filenames)</b> returns the plan of a download of the load file or "
     "array of load files without touching the target: its sections, erase blocks and byte counts; throws "
     "the reason when the download would be refused."},
    {"downloadWithProgress", 2, TargetInterface::DownloadWithProgress, 0,
     "<b>TargetInterface.downloadWithProgress(filenames, handler)</b> downloads the load file or array of "
     "load files as download does, calling handler(event) for each step (event.kind is planned, refused, "
     "erasing, writing or done, with text, address, length, done and total); a handler that returns false "
     "cancels the download."},
};

// A transfer length from a script: bounded so that no script can make the
// host allocate without limit.
uint32_t lengthArgument(js::ESContext& cx, const Value& value, uint32_t unit) {
    // toUint32 turns any script value into an unsigned 32-bit count before it is checked.
    uint32_t length = cx.toUint32(value);
    // The product is taken in 64 bits so it cannot wrap. With unit 4 and length 0x40000000, the
    // true size of 4 GiB is refused, where a 32-bit product would wrap to 0 and pass.
    if (uint64_t(length) * unit > TargetInterface::kMaxScriptTransfer)
        cx.throwRangeError("length " + std::to_string(length) + " exceeds the script transfer limit of " +
                           std::to_string(TargetInterface::kMaxScriptTransfer) + " bytes");
    return length;
}

// The elements of a script array as unsigned 32-bit numbers.
std::vector<uint32_t> numberArray(js::ESContext& cx, const Value& value, uint32_t unit) {
    // The array's length is checked against the transfer limit before any element is converted, so
    // an oversized array is refused before the result vector is filled.
    js::ESArray& array = js::arrayArgument(cx, value);
    lengthArgument(cx, Value::number(array.length()), unit);
    return js::arrayElements<uint32_t>(cx, array, [&](const Value& v) { return cx.toUint32(v); });
}

std::vector<uint8_t> toBytes(const std::vector<uint32_t>& values) {
    std::vector<uint8_t> bytes(values.size());
    // Only the low 8 bits of each value are kept: 300 becomes 44, and 256 becomes 0.
    for (size_t i = 0; i < values.size(); ++i) bytes[i] = uint8_t(values[i]);
    return bytes;
}

// A file's bytes for a script, refused before reading when the file is
// larger than a script may handle.
std::vector<uint8_t> readScriptFile(const std::string& path) {
    std::error_code error;
    // The error_code overload does not throw. If the size cannot be read, for example because the
    // file is missing, the check is skipped and readFileBytes reports the problem.
    uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > TargetInterface::kMaxScriptTransfer)
        throw HException(path + " is larger than the script transfer limit of " +
                         std::to_string(TargetInterface::kMaxScriptTransfer) + " bytes");
    std::vector<uint8_t> bytes = readFileBytes(path);
    // A second check on the bytes actually read covers a file whose size could not be read
    // beforehand, or one that grew after the size check.
    if (bytes.size() > TargetInterface::kMaxScriptTransfer)
        throw HException(path + " is larger than the script transfer limit");
    return bytes;
}

// Turns a false result from a memory call into an HException carrying message.
void require(bool ok, const char* message) {
    if (!ok) throw HException(message);
}

void put(js::ESContext& cx, js::ESClass* object, const char* name, Value value) {
    // Property names are interned through the context before they are stored.
    object->put(cx, cx.intern(name), value);
}

// Source-level results as script objects.
Value variableValue(js::ESContext& cx, const TargetVariable& v) {
    js::ESClass* object = cx.newObject();
    // The object stays rooted for the rest of the function, and the result is read back through
    // keep.
    js::Rooted keep(cx, Value::object(object));
    put(cx, object, "name", cx.newStringUtf8(v.name));
    put(cx, object, "type", cx.newStringUtf8(v.type));
    // Exactly one of "value" or "error" is set, depending on whether the variable carries an error
    // text.
    if (v.error.empty())
        put(cx, object, "value", cx.newStringUtf8(v.value));
    else
        put(cx, object, "error", cx.newStringUtf8(v.error));
    return keep.get();
}

Value variablesValue(js::ESContext& cx, const std::vector<TargetVariable>& variables) {
    js::ESArray* array = cx.newArray();
    js::Rooted keep(cx, Value::object(array));
    // Script indices match vector indices, so variables[i] lands at array[i].
    for (uint32_t i = 0; i < variables.size(); ++i) array->putIndex(cx, i, variableValue(cx, variables[i]));
    return keep.get();
}

Value frameValue(js::ESContext& cx, const TargetFrame& frame) {
    js::ESClass* object = cx.newObject();
    js::Rooted keep(cx, Value::object(object));
    put(cx, object, "level", Value::number(frame.level));
    // The address becomes a double, which holds it exactly up to 2^53.
    put(cx, object, "address", Value::number(double(frame.address)));
    put(cx, object, "functionName", cx.newStringUtf8(frame.function));
    put(cx, object, "file", cx.newStringUtf8(frame.file));
    put(cx, object, "line", Value::number(frame.line));
    put(cx, object, "inlined", Value::boolean(frame.inlined));
    put(cx, object, "args", variablesValue(cx, frame.arguments));
    return keep.get();
}

Value stopValue(js::ESContext& cx, const TargetStop& stop) {
    js::ESClass* object = cx.newObject();
    js::Rooted keep(cx, Value::object(object));
    put(cx, object, "reason", cx.newStringUtf8(stop.reason));
    put(cx, object, "address", Value::number(double(stop.address)));
    put(cx, object, "functionName", cx.newStringUtf8(stop.function));
    put(cx, object, "file", cx.newStringUtf8(stop.file));
    put(cx, object, "line", Value::number(stop.line));
    put(cx, object, "breakpoint", Value::number(stop.breakpoint));
    put(cx, object, "exitCode", Value::number(stop.exitCode));
    return keep.get();
}

// A file name or an array of file names.
std::vector<std::string> fileNames(js::ESContext& cx, const Value& value) {
    // Anything that is not an array object, including a plain string, is converted to text as a
    // single file name.
    if (!value.isObject() || !value.asObject()->isArray()) return {cx.toStringUtf8(value)};
    js::ESArray& array = js::arrayArgument(cx, value);
    // A unit of 256 bounds the number of names: their count times 256 must stay within the
    // transfer limit.
    lengthArgument(cx, Value::number(array.length()), 256);
    return js::arrayElements<std::string>(cx, array, [&](const Value& v) { return cx.toStringUtf8(v); });
}

Value rangeObject(js::ESContext& cx, uint32_t address, uint32_t length, const std::string& memory) {
    js::ESClass* object = cx.newObject();
    js::Rooted keep(cx, Value::object(object));
    put(cx, object, "address", Value::number(address));
    put(cx, object, "length", Value::number(length));
    put(cx, object, "memory", cx.newStringUtf8(memory));
    return Value::object(object);
}

// All elements are placed with a single assign, not put one index at a time.
Value arrayOf(js::ESContext& cx, std::vector<Value> elements) {
    js::ESArray* array = cx.newArray();
    array->assign(cx, std::move(elements));
    return Value::object(array);
}

// {summary, bytes, eraseBytes, files, sections: [{file, name, address,
// size, memory, loaded, eraseAddress, eraseLength}], erase: [{address,
// length, memory}]}
Value planObject(js::ESContext& cx, const DownloadPlan& plan) {
    // Builds the object described above from the plan. Each section's file field is an index into
    // plan.files(), and here it is resolved to that file's name.
    js::ESClass* object = cx.newObject();
    js::Rooted keep(cx, Value::object(object));
    put(cx, object, "summary", cx.newStringUtf8(plan.summary()));
    put(cx, object, "bytes", Value::number(double(plan.loadedBytes())));
    put(cx, object, "eraseBytes", Value::number(double(plan.eraseBytes())));
    // Collections happen only at calls into scripts, so values built here stay alive.
    std::vector<Value> files;
    for (const auto& f : plan.files()) files.push_back(cx.newStringUtf8(f.name));
    put(cx, object, "files", arrayOf(cx, std::move(files)));
    js::ESArray* sections = cx.newArray();
    put(cx, object, "sections", Value::object(sections));
    for (const PlannedSection& s : plan.sections()) {
        js::ESClass* section = cx.newObject();
        // Each section is appended at the current length, and attached to the array on the rooted
        // plan object before its fields are filled.
        sections->putIndex(cx, sections->length(), Value::object(section));
        put(cx, section, "file", cx.newStringUtf8(plan.files()[s.file].name));
        put(cx, section, "name", cx.newStringUtf8(s.name));
        put(cx, section, "address", Value::number(s.address));
        put(cx, section, "size", Value::number(s.size));
        put(cx, section, "memory", cx.newStringUtf8(s.memory));
        // "loaded" is the opposite of the plan's skipped flag.
        put(cx, section, "loaded", Value::boolean(!s.skipped));
        put(cx, section, "eraseAddress", Value::number(s.eraseStart));
        put(cx, section, "eraseLength", Value::number(s.eraseLength));
    }
    js::ESArray* erase = cx.newArray();
    put(cx, object, "erase", Value::object(erase));
    // One object is built for each erase region, carrying its start, length and memory name.
    for (const TargetMemoryRange& r : plan.eraseRegions())
        erase->putIndex(cx, erase->length(), rangeObject(cx, r.start, r.length, r.name));
    return Value::object(object);
}

// Hands every event to a script's handler, after the listener that was
// there before it (a front end's progress bar).
class ScriptProgressListener : public TargetProgressListener {
public:
    // next may be null, meaning no listener was installed before this one.
    ScriptProgressListener(js::ESContext& cx, Value handler, TargetProgressListener* next)
        : cx_(cx), handler_(handler), next_(next) {}

    bool progress(const TargetProgressEvent& event) override {
        // The earlier listener always sees the event first. If it declines, the script handler is
        // still called, but the result is still false.
        bool goOn = next_ == nullptr || next_->progress(event);
        js::ESClass* object = cx_.newObject();
        js::Rooted keep(cx_, Value::object(object));
        put(cx_, object, "kind", cx_.newStringUtf8(progressKindName(event.kind)));
        put(cx_, object, "text", cx_.newStringUtf8(event.text));
        put(cx_, object, "address", Value::number(event.address));
        put(cx_, object, "length", Value::number(event.length));
        put(cx_, object, "done", Value::number(double(event.done)));
        put(cx_, object, "total", Value::number(double(event.total)));
        // The handler is called with an undefined this and a single event object.
        Value answer = cx_.call(handler_, Value(), {Value::object(object)});
        // Only an actual boolean false from the handler cancels. Returning undefined, 0 or any
        // other value lets the download go on.
        return goOn && !(answer.isBoolean() && !answer.asBoolean());
    }

private:
    // Holds a reference to the context, so the listener must not outlive the call that creates it;
    // DownloadWithProgress keeps it on the stack.
    js::ESContext& cx_;
    Value handler_;
    TargetProgressListener* next_;
};

}  // namespace

void TargetInterface::initClass(js::ESContext& cx, js::ESClass* prototype) {
    defineScriptMethods(cx, prototype);
}

void TargetInterface::defineScriptMethods(js::ESContext& cx, js::ESClass* prototype) {
    // Defines every entry of kScriptMethods on the prototype under the name
    // "TargetInterface.prototype". Calls to those entries come back through callMethod.
    cx.defineMethods(prototype, this, "TargetInterface.prototype",
                     std::span<const js::MethodSpec>(kScriptMethods, std::size(kScriptMethods)));
}

js::ESClass* TargetInterface::createScriptObject(js::ESContext& cx) {
    // The new prototype inherits from the script's object prototype. It stays rooted while its
    // methods are defined, and the returned Host object uses it.
    js::ESClass* prototype = cx.make<js::ESClass>(cx.objectPrototype(), "TargetInterface");
    js::Rooted keep(cx, Value::object(prototype));
    initClass(cx, prototype);
    return cx.make<js::ESClass>(prototype, "TargetInterface", js::ObjectKind::Host);
}

Value TargetInterface::callMethod(js::ESContext& cx, const js::MethodDescriptor& method, Value,
                                  const js::Arguments& args) {
    // The receiver is ignored; only the method number and arguments reach scriptCall.
    return scriptCall(cx, method.number, args);
}

// The memory and source helpers are checked only when a case calls them. Run control such as
// reset, go or step therefore works without a memory interface or program file. memory() checks
// the connection first, then that a memory interface exists.
Value TargetInterface::scriptCall(js::ESContext& cx, int method, const js::Arguments& args) {
    auto memory = [&]() -> TargetMemoryInterface& {
        if (!isConnected()) throw HException("target is not connected");
        TargetMemoryInterface* m = getScriptMemoryInterface();
        if (!m) throw HException("target has no memory interface");
        return *m;
    };
    auto source = [&]() -> TargetSourceDebugger& {
        if (!sourceDebugger()) throw HException("source-level debugging needs the program file (--elf FILE)");
        return *sourceDebugger();
    };
    auto address = [&](uint32_t i) { return cx.toUint32(args[i]); };
    auto text = [&](uint32_t i) { return cx.toStringUtf8(args[i]); };
    switch (method) {
        case Reset:
            reset();
            return Value();
        case IsStopped:
            return Value::boolean(isStopped());
        case Go:
            go();
            return Value();
        case Stop:
            stop();
            return Value();
        case PeekByte:
            // readUint8 returns the byte itself. The single 16-bit read below uses readUint16s
            // with a count of 1 so that its success flag can be checked.
            return Value::number(memory().readUint8(address(0)));
        case PokeByte:
            // The data is cut to its low 8 bits, so 0x1FF writes 0xFF.
            require(memory().writeUint8(address(0), uint8_t(cx.toUint32(args[1]))), "memory write failed");
            return Value();
        case PeekWord:
            return Value::number(memory().readWord(address(0)));
        case PokeWord:
            require(memory().writeWord(address(0), cx.toUint32(args[1])), "memory write failed");
            return Value();
        case PeekUint16: {
            uint16_t value = 0;
            require(memory().readUint16s(address(0), 1, &value), "memory read failed");
            return Value::number(value);
        }
        case PokeUint16:
            require(memory().writeUint16(address(0), uint16_t(cx.toUint32(args[1]))), "memory write failed");
            return Value();
        case PokeUint32:
            require(memory().writeUint32(address(0), cx.toUint32(args[1])), "memory write failed");
            return Value();
        case PeekUint32:
            return Value::number(memory().readUint32(address(0)));
        case PeekBytes: {
            // The length is bounded before the buffer is sized, and the read count equals the
            // buffer size. A length of 0 returns an empty array.
            std::vector<uint8_t> bytes(lengthArgument(cx, args[1], 1));
            require(memory().readBytes(address(0), uint32_t(bytes.size()), bytes.data()),
                    "memory read failed");
            return js::numberArrayValue(cx, bytes);
        }
        case PokeBytes: {
            // Every element is cut to a byte. The array's own length, not a separate argument,
            // sets how many bytes are written.
            std::vector<uint8_t> bytes = toBytes(numberArray(cx, args[1], 1));
            require(memory().writeBytes(address(0), uint32_t(bytes.size()), bytes.data()),
                    "memory write failed");
            return Value();
        }
        case PeekMultUint16: {
            // A unit of 2 applies the limit to bytes: a count of n needs 2n bytes.
            std::vector<uint16_t> values(lengthArgument(cx, args[1], 2));
            require(memory().readUint16s(address(0), uint32_t(values.size()), values.data()),
                    "memory read failed");
            return js::numberArrayValue(cx, values);
        }
        case PokeMultUint16: {
            std::vector<uint32_t> numbers = numberArray(cx, args[1], 2);
            // Building the vector narrows each value to 16 bits, so 0x12345 is written as 0x2345.
            std::vector<uint16_t> values(numbers.begin(), numbers.end());
            require(memory().writeUint16s(address(0), uint32_t(values.size()), values.data()),
                    "memory write failed");
            return Value();
        }
        case PeekMultUint32: {
            std::vector<uint32_t> values(lengthArgument(cx, args[1], 4));
            require(memory().readUint32s(address(0), uint32_t(values.size()), values.data()),
                    "memory read failed");
            return js::numberArrayValue(cx, values);
        }
        case PokeMultUint32: {
            // A unit of 4 limits the array to the transfer limit divided by 4 values.
            std::vector<uint32_t> values = numberArray(cx, args[1], 4);
            require(memory().writeUint32s(address(0), uint32_t(values.size()), values.data()),
                    "memory write failed");
            return Value();
        }
        case EraseBytes: {
            TargetMemoryInterface& m = memory();
            // endErase runs before a failure is reported, so beginErase and endErase stay paired
            // when eraseRange returns false. The length is passed on as given, since no host
            // buffer is sized from it.
            m.beginErase();
            bool ok = m.eraseRange(address(0), cx.toUint32(args[1]));
            m.endErase();
            require(ok, "memory erase failed");
            return Value();
        }
        case Delay: {
            // Zero, negative and NaN waits return at once, because each fails the ms > 0 test.
            double ms = cx.toNumber(args[0]);
            if (ms > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
            return Value();
        }
        case Message:
            logMessage(text(0));
            return Value();
        case Error: {
            // The message is logged as an error first, then raised as a script error, which ends
            // the script unless the script catches it.
            std::string message = text(0);
            logError(message);
            cx.throwError(js::ErrorKind::Error, message);
        }
        case ReadBinary: {
            // The file name has its macros expanded when helper functions exist. writeBinary,
            // peekBinary and pokeBinary use their file names exactly as given.
            std::string path = helperFunctions() ? helperFunctions()->expandMacros(text(0)) : text(0);
            return js::numberArrayValue(cx, readScriptFile(path));
        }
        case WriteBinary: {
            std::vector<uint8_t> bytes = toBytes(numberArray(cx, args[0], 1));
            // The script array is bounded and narrowed to bytes before the file is written.
            writeFileAtomic(text(1), bytes);
            return Value();
        }
        case SetDeviceTypeProperty:
            // Stores the type under the fixed target property name "device_type".
            setProperty("device_type", text(0));
            return Value();
        case GetProjectProperty: {
            // With no helper functions, or no such property, the script gets undefined.
            std::optional<std::string> value =
                helperFunctions() ? helperFunctions()->projectProperty(text(0)) : std::nullopt;
            return value ? cx.newStringUtf8(*value) : Value();
        }
        case PeekBinary: {
            // The memory is read completely before the file is written, so a failed read leaves no
            // file behind.
            std::vector<uint8_t> bytes(lengthArgument(cx, args[1], 1));
            require(memory().readBytes(address(0), uint32_t(bytes.size()), bytes.data()),
                    "memory read failed");
            writeFileAtomic(text(2), bytes);
            return Value();
        }
        case PokeBinary: {
            // readScriptFile refuses a file larger than the transfer limit before anything is
            // written to the target.
            std::vector<uint8_t> bytes = readScriptFile(text(1));
            require(memory().writeBytes(address(0), uint32_t(bytes.size()), bytes.data()),
                    "memory write failed");
            return Value();
        }
        case GetTargetProperty:
            return cx.newStringUtf8(property(text(0)));
        case SetTargetProperty:
            setProperty(text(0), text(1));
            return Value();
        case Crc32:
            // The length goes straight to the memory interface without lengthArgument, because no
            // host buffer is sized from it.
            return Value::number(memory().crc32(address(0), cx.toUint32(args[1])));
        case ExpandMacro:
            return cx.newStringUtf8(helperFunctions() ? helperFunctions()->expandMacros(text(0)) : text(0));
        case FindByte:
            return Value::number(
                memory().findByte(address(0), cx.toUint32(args[1]), uint8_t(cx.toUint32(args[2]))));
        case FindNotByte:
            return Value::number(
                memory().findNotByte(address(0), cx.toUint32(args[1]), uint8_t(cx.toUint32(args[2]))));
        case Download:
            // Download and verify never pass through memory(), so they check the connection here
            // themselves.
            if (!isConnected()) throw HException("target is not connected");
            return Value::boolean(downloadFiles({text(0)}));
        case Verify:
            if (!isConnected()) throw HException("target is not connected");
            return Value::boolean(verifyFiles({text(0)}));
        case Step:
            step();
            return Value();
        case SetBreakpoint:
            setBreakpoint(address(0));
            return Value();
        case ClearBreakpoint:
            clearBreakpoint(address(0));
            return Value();
        case WaitForStop: {
            double ms = cx.toNumber(args[0]);
            // Bounded, so that a script cannot ask for a wait without end by mistake.
            uint32_t bounded = ms > 0 ? uint32_t(std::min(ms, 86400000.0)) : 0;
            return Value::boolean(waitForStop(bounded));
        }
        case GetRegister:
            // The register value is returned as a double, which is exact only up to 2^53.
            return Value::number(double(registerValue(text(0))));
        case SetRegister: {
            double value = cx.toNumber(args[1]);
            // 18446744073709549568 is the largest double below 2^64, so any value that passes
            // converts to uint64_t. NaN, infinity, negative numbers and fractions such as 1.5 are
            // rejected.
            if (!(value >= 0 && value <= 18446744073709549568.0) || value != std::floor(value))
                cx.throwRangeError("register value " + text(1) + " is not a whole number from 0");
            setRegisterValue(text(0), uint64_t(value));
            return Value();
        }
        case Backtrace: {
            // source() throws before any array is built when no source debugger is present.
            std::vector<TargetFrame> frames = source().backtrace();
            js::ESArray* array = cx.newArray();
            js::Rooted keep(cx, Value::object(array));
            for (uint32_t i = 0; i < frames.size(); ++i) array->putIndex(cx, i, frameValue(cx, frames[i]));
            return keep.get();
        }
        case GetLocals:
            // The frame number is 0 for the innermost frame, as in backtrace.
            return variablesValue(cx, source().frameLocals(cx.toUint32(args[0])));
        case GetArguments:
            return variablesValue(cx, source().frameArguments(cx.toUint32(args[0])));
        case Evaluate:
            return cx.newStringUtf8(source().evaluateInFrame(text(0), cx.toUint32(args[1])));
        case StepLine:
            return stopValue(cx, source().stepLine(false));
        case StepIntoLine:
            return stopValue(cx, source().stepLine(true));
        case StepOut:
            return stopValue(cx, source().stepOut());
        case SetWatchpoint:
            // An omitted kind means "watch"; any other text goes to setWatchpoint as it is.
            return Value::number(source().setWatchpoint(text(0), args[1].isUndefined() ? "watch" : text(1)));
        case ClearWatchpoint:
            source().clearWatchpoint(cx.toUint32(args[0]));
            return Value();
        case ContinueToStop: {
            double ms = cx.toNumber(args[0]);
            // The same 24-hour cap as waitForStop, held here as an int64_t.
            int64_t bounded = ms > 0 ? int64_t(std::min(ms, 86400000.0)) : 0;
            return stopValue(cx, source().continueRunning(bounded));
        }
        case PlanDownload: {
            // opened owns the load files until the plan object has been built from them.
            OpenedLoadFiles opened(fileNames(cx, args[0]));
            return planObject(cx, planDownload(opened.files()));
        }
        case DownloadWithProgress: {
            // The handler's type is checked before the connection, so a missing function is
            // reported even when the target is disconnected.
            if (!args[1].isObject() || !args[1].asObject()->isFunction())
                cx.throwTypeError("downloadWithProgress needs a function to call with each event");
            if (!isConnected()) throw HException("target is not connected");
            std::vector<std::string> paths = fileNames(cx, args[0]);
            TargetProgressListener* previous = progressListener();
            // The script listener chains to the one it replaces, so an installed front-end
            // listener keeps receiving events.
            ScriptProgressListener listener(cx, args[1], previous);
            setProgressListener(&listener);
            struct Restore {
                TargetInterface& target;
                TargetProgressListener* previous;
                ~Restore() { target.setProgressListener(previous); }
            } restore{*this, previous};
            return Value::boolean(downloadFiles(paths));
        }
        default:
            // A method number with no case here is reported as a bad signature.
            cx.throwBadSignature();
    }
}

}  // namespace orrin
