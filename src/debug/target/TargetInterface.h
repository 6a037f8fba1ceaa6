// The connection to one debug target. Every debugger operation that touches
// the target goes through it: connect, run control, memory, erase, lock and
// the download, verify and upload of load files. It is also a script object:
// a script context sees the connected target as `TargetInterface` with the
// methods that defineScriptMethods lists.
#pragma once

#include "debug/target/DownloadPlan.h"
#include "debug/target/TargetInterfaceHelperFunctions.h"
#include "debug/target/TargetJTAGInterface.h"
#include "debug/target/TargetMemoryInterface.h"
#include "debug/target/TargetSourceDebugger.h"
#include "objfile/LoadFile.h"
#include "script/javascript/ESContext.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

// One step of a long operation, as a front end shows it.
struct TargetProgressEvent {
    enum class Kind { Planned, Refused, Erasing, Writing, Verifying, Reading, Locking, Unlocking, Done };
    Kind kind = Kind::Planned;
    // The step's message ("Programming 256 bytes of .text addresses ..."),
    // the plan's summary, the refusal, or the closing message.
    std::string text;
    // The range of the step (a section, an erase, a memory).
    uint32_t address = 0;
    uint32_t length = 0;
    // Bytes of the whole phase (erase, write, verify) through and in all.
    uint64_t done = 0;
    uint64_t total = 0;
};
// "planned", "refused", "erasing", "writing", "verifying", "reading",
// "locking", "unlocking", "done": the names scripts see.
const char* progressKindName(TargetProgressEvent::Kind kind);

// Where long operations report how far they are. Returning false cancels
// the operation (it then ends with its "cancelled" message).
class TargetProgressListener {
public:
    virtual ~TargetProgressListener() = default;
    virtual bool progress(const TargetProgressEvent& event) = 0;
};

// A setting of the interface: save name, default and description.
struct TargetPropertyDefinition {
    std::string saveName;
    std::string defaultValue;
    std::string description;
};

class TargetInterface : public js::ESClass {
public:
    // Which memories a whole-memory operation covers.
    enum class MemoryKind { All, Flash, EEPROM };

    // `name` is how messages name the target ("Downloading x.elf to <name>").
    explicit TargetInterface(std::string name);
    ~TargetInterface() override;

    const std::string& name() const { return name_; }
    void setHelperFunctions(TargetInterfaceHelperFunctions* helper) { helper_ = helper; }
    TargetInterfaceHelperFunctions* helperFunctions() const { return helper_; }
    void setProgressListener(TargetProgressListener* listener) { listener_ = listener; }
    TargetProgressListener* progressListener() const { return listener_; }
    // The message of the last failed operation.
    const std::string& lastError() const { return lastError_; }

    // --- settings ------------------------------------------------------------
    const std::vector<TargetPropertyDefinition>& propertyDefinitions() const { return definitions_; }
    // The value set, else the default; throws HException
    // "unknown target property <name>" for a name the interface lacks.
    std::string property(std::string_view saveName) const;
    void setProperty(std::string_view saveName, std::string value);
    // "PROPERTY=VALUE", as given on a command line.
    void setPropertyAssignment(std::string_view assignment);
    // A property's value with its macros expanded by the host.
    std::string propertyText(std::string_view saveName) const;
    // Reads a property through the project when the host has one: a project
    // value wins over the default, a value set here wins over both.
    void readProjectSettings();

    // --- connection and run control --------------------------------------
    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual bool isConnected() const = 0;
    virtual bool isStopped() = 0;
    virtual TargetMemoryInterface* getTargetMemoryInterface() = 0;
    // The memory script methods use.
    virtual TargetMemoryInterface* getScriptMemoryInterface() = 0;
    virtual TargetJTAGInterface* getTargetJTAGInterface() { return nullptr; }
    virtual bool hasRunControl() const = 0;
    virtual void reset() = 0;
    virtual void go() = 0;
    virtual void stop() = 0;
    // Bracket every long operation, on every way out.
    virtual void beginOperation() {}
    virtual void endOperation() {}

    // --- debugging: targets that stop at breakpoints and show registers ---
    // Each throws HException "<operation> is not possible on this target
    // interface" unless the interface has it.
    virtual void step();
    virtual void setBreakpoint(uint64_t address);
    virtual void clearBreakpoint(uint64_t address);
    // Waits up to `milliseconds` for the target to stop; true when stopped.
    virtual bool waitForStop(uint32_t milliseconds);
    virtual uint64_t registerValue(const std::string& name);
    virtual void setRegisterValue(const std::string& name, uint64_t value);

    // --- source level: present while a debugger that knows the program
    // file is attached (it must outlive the attachment) ---------------------
    void setSourceDebugger(TargetSourceDebugger* debugger) { sourceDebugger_ = debugger; }
    TargetSourceDebugger* sourceDebugger() const { return sourceDebugger_; }

    // --- whole-memory operations -----------------------------------------
    bool eraseAll(MemoryKind kind = MemoryKind::All);
    bool eraseMemory(const std::string& memoryName);
    bool eraseRange(uint32_t address, uint32_t length);
    bool blankCheck(uint32_t address, uint32_t length);
    bool lockAll(MemoryKind kind = MemoryKind::All);
    bool lockMemory(const std::string& memoryName);
    bool lockRange(uint32_t address, uint32_t length);
    bool unlockAll(MemoryKind kind = MemoryKind::All);
    bool unlockMemory(const std::string& memoryName);
    bool unlockRange(uint32_t address, uint32_t length);

    // --- load files ------------------------------------------------------
    // Each plans the whole operation first (DownloadPlan) and refuses the
    // whole set, before touching the target, when a section lies outside
    // the memory map or past 0xFFFFFFFF; download also when sections of two
    // files overlap.
    bool eraseLoadFiles(const std::vector<TargetLoadFile>& files);
    bool download(const std::vector<TargetLoadFile>& files);
    bool verify(const std::vector<TargetLoadFile>& files);
    bool eraseLoadFile(LoadFileInterface& file, const std::string& fileName) {
        return eraseLoadFiles({{&file, fileName}});
    }
    bool download(LoadFileInterface& file, const std::string& fileName) {
        return download({{&file, fileName}});
    }
    bool verify(LoadFileInterface& file, const std::string& fileName) { return verify({{&file, fileName}}); }
    // The same for files named by their paths (.elf, .hex, .srec, ...):
    // download erases first what the files cover where the memory needs it.
    // Throws HException for a file that cannot be opened or has no addresses.
    bool downloadFiles(const std::vector<std::string>& paths);
    bool verifyFiles(const std::vector<std::string>& paths);
    // The plan of a download as downloadFiles makes it, without carrying it
    // out; throws HException with what is refused.
    DownloadPlan planDownload(const std::vector<TargetLoadFile>& files);
    // Carries out a plan: erases, then writes or compares, with a progress
    // event for each step. False, with the error logged, when it fails.
    bool carryOut(const DownloadPlan& plan);
    // Fills the sections of `file` (UploadLoadFileSections) from target memory.
    bool upload(LoadFileInterface& file, const std::string& fileName);

    // The memory-map ranges of the interface.
    std::vector<TargetMemoryRange> memoryRanges();
    // "Loader over TCP 127.0.0.1:4000, little-endian, FLASH 0x00000000..." lines.
    virtual std::vector<std::string> description();
    static std::string formatAddress(uint32_t address);

    // --- script object ----------------------------------------------------
    // Script methods by number; the numbers are what callMethod dispatches on.
    enum ScriptMethod {
        Reset = 11,
        IsStopped,
        Go,
        Stop,
        PeekByte,
        PokeByte,
        PeekWord,
        PokeWord,
        PeekUint16,
        PokeUint16,
        PokeUint32,
        PeekUint32,
        PeekBytes,
        PokeBytes,
        PeekMultUint16,
        PokeMultUint16,
        PeekMultUint32,
        PokeMultUint32,
        EraseBytes,
        Delay,
        Message,
        Error,
        ReadBinary,
        WriteBinary,
        SetDeviceTypeProperty,
        GetProjectProperty,
        PeekBinary,
        PokeBinary,
        GetTargetProperty,
        SetTargetProperty,
        Crc32,
        ExpandMacro,
        FindByte,
        FindNotByte,
        // Debugging from scripts: downloads and run control to a breakpoint.
        Download,
        Verify,
        Step,
        SetBreakpoint,
        ClearBreakpoint,
        WaitForStop,
        GetRegister,
        SetRegister,
        // Source-level debugging from scripts (with a program file).
        Backtrace,
        GetLocals,
        GetArguments,
        Evaluate,
        StepLine,
        StepIntoLine,
        StepOut,
        SetWatchpoint,
        ClearWatchpoint,
        ContinueToStop,
        // The plan of a download, and a download whose progress a script follows.
        PlanDownload,
        DownloadWithProgress,
    };
    // Largest block a script may read or write in one call.
    static constexpr uint32_t kMaxScriptTransfer = 16u << 20;

    // Builds the "TargetInterface" prototype: defines the script methods on it.
    void initClass(js::ESContext& cx, js::ESClass* prototype) override;
    virtual void defineScriptMethods(js::ESContext& cx, js::ESClass* prototype);
    js::Value callMethod(js::ESContext& cx, const js::MethodDescriptor& method, js::Value thisValue,
                         const js::Arguments& args) override;
    // A new script object in `cx` whose methods run on this interface. The
    // interface itself stays outside the script heap (it outlives contexts),
    // so it never carries script properties of its own.
    js::ESClass* createScriptObject(js::ESContext& cx);

protected:
    void addProperty(TargetPropertyDefinition definition) { definitions_.push_back(std::move(definition)); }
    // A property that must be a whole number from `min` to `max`; throws
    // HException "invalid <name> <text>" otherwise.
    uint32_t numericProperty(std::string_view saveName, uint32_t min, uint32_t max) const;
    void logMessage(const std::string& text);
    void logError(const std::string& text);
    // Throws StudioCancelException when the listener cancels.
    void reportProgress(const TargetProgressEvent& event);
    void reportProgress(TargetProgressEvent::Kind kind, const std::string& text, uint32_t address,
                        uint32_t length, uint64_t done, uint64_t total) {
        reportProgress(TargetProgressEvent{kind, text, address, length, done, total});
    }
    TargetMemoryInterface& connectedMemory();

    // Device-specific locking: throws HException when the target has none.
    virtual void lockMemoryRange(uint32_t address, uint32_t length, bool lock);

public:
    // The three closing messages of a long operation.
    struct OperationTexts;

private:
    bool runOperation(const char* startText, const OperationTexts& end, const std::function<void()>& body);
    bool rangeOperation(const char* verb, TargetProgressEvent::Kind kind, const OperationTexts& end,
                        const char* startText, uint32_t address, uint32_t length,
                        const std::function<void(uint32_t, uint32_t)>& action);
    // Plans an operation, then carries the plan out; false, with the
    // refusal logged and reported, when planning refuses it.
    bool planThenCarryOut(const std::function<DownloadPlan()>& planner);
    bool eraseStep(const DownloadPlan& plan);
    bool transferStep(const DownloadPlan& plan);
    bool eraseRangeStep(const DownloadPlan& plan);
    js::Value scriptCall(js::ESContext& cx, int method, const js::Arguments& args);

    std::string name_;
    TargetInterfaceHelperFunctions* helper_ = nullptr;
    TargetProgressListener* listener_ = nullptr;
    std::string lastError_;
    std::vector<TargetPropertyDefinition> definitions_;
    std::map<std::string, std::string, std::less<>> values_;
    TargetSourceDebugger* sourceDebugger_ = nullptr;
};

}  // namespace orrin
