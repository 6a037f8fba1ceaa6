// The Forth interpreter: stacks, dictionary, text interpreter, compiler and the
// inner loop that runs compiled code.
#pragma once

#include "script/forth/Cell.h"
#include "script/forth/ForthException.h"
#include "script/forth/PMemory.h"
#include "script/forth/RerirErarovMessageInterface.h"
#include "script/forth/pcode.h"

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orrin::forth {

struct WordHeader {
    pcode* word = nullptr;
    int kind = KindOrdinary;
    bool builtin = false;
    std::string location;  // "file:line" of a user definition
};

class Wordlist {
public:
    Wordlist(std::string name, int32_t id) : name_(std::move(name)), id_(id) {}
    const std::string& name() const { return name_; }
    int32_t id() const { return id_; }
    const WordHeader* find(std::string_view upperName) const;
    // Returns the header that the new one hides, if any.
    const WordHeader* add(const std::string& upperName, WordHeader header, WordHeader* previous);
    // Names in definition order (latest last), for WORDS.
    const std::vector<std::string>& names() const { return names_; }
    void rename(std::string name) { name_ = std::move(name); }

private:
    std::string name_;
    int32_t id_;
    std::unordered_map<std::string, WordHeader> index_;
    std::vector<std::string> names_;
};

// An input source: a text read line by line (a file or a string).
class Source {
public:
    Source(std::string name, std::string text, int64_t sourceId)
        : name_(std::move(name)), text_(std::move(text)), sourceId_(sourceId) {}
    virtual ~Source() = default;
    // Makes the next line current; false when the text is exhausted.
    bool refill();
    const std::string& name() const { return name_; }
    int64_t sourceId() const { return sourceId_; }
    int lineNumber() const { return lineNumber_; }
    std::string_view line() const { return line_; }
    size_t& in() { return in_; }
    // Position of the current line and >IN, for SAVE-INPUT and RESTORE-INPUT.
    size_t lineStart() const { return lineStart_; }
    bool restore(size_t lineStart, size_t in, int lineNumber);

private:
    std::string name_;
    std::string text_;
    int64_t sourceId_;
    size_t next_ = 0;
    size_t lineStart_ = 0;
    std::string_view line_;
    size_t in_ = 0;
    int lineNumber_ = 0;
};

class FileSource : public Source {
public:
    FileSource(const std::string& path, std::string text, int64_t fileId)
        : Source(path, std::move(text), fileId) {}
};

class StringSource : public Source {
public:
    StringSource(std::string name, std::string text) : Source(std::move(name), std::move(text), -1) {}
};

// Control-flow stack entries; the kind names the CSEntry subclass it stands for.
enum class CSKind { Orig, Dest, ColonSys, DoSys, OfSys, CaseSys };
struct CSEntry {
    CSKind kind;
    int32_t position = 0;          // branch to resolve, or target of a backward branch
    std::vector<int32_t> pending;  // LEAVE branches of a DO, ENDOF branches of a CASE
};

// A stack of fixed capacity that never reallocates; callers check the depth.
// It keeps a pointer past its top, so reaching the top (the loop index, the
// return frame) is one load.
template <class T>
class FixedStack {
public:
    explicit FixedStack(size_t capacity)
        : items_(new T[capacity]), end_(items_.get()), limit_(end_ + capacity) {}
    size_t size() const { return size_t(end_ - items_.get()); }
    bool empty() const { return end_ == items_.get(); }
    bool full() const { return end_ == limit_; }
    void push_back(const T& item) { *end_++ = item; }
    void pop_back() { --end_; }
    T& back() { return end_[-1]; }
    T& operator[](size_t i) { return items_[i]; }
    void resize(size_t count) {
        if (count < size()) end_ = items_.get() + count;
    }
    void clear() { end_ = items_.get(); }

private:
    std::unique_ptr<T[]> items_;
    T* end_;
    T* limit_;
};

class ForthInterpreter {
public:
    static constexpr int kStackCells = 512;
    static constexpr size_t kMaxCallDepth = 100000;
    static constexpr size_t kMaxLoopDepth = 1024;
    static constexpr size_t kMaxLocals = 4096;
    static constexpr size_t kMaxSearchOrder = 16;
    static constexpr size_t kMaxControlDepth = 1024;
    static constexpr size_t kMaxExceptionFrames = 1024;
    static constexpr size_t kMaxIncludeDepth = 64;
    static constexpr size_t kDataSpaceCells = size_t(1) << 22;
    static constexpr size_t kMaxOpenFiles = 64;

    explicit ForthInterpreter(RerirErarovMessageInterface* host = nullptr);
    ~ForthInterpreter();
    ForthInterpreter(const ForthInterpreter&) = delete;
    ForthInterpreter& operator=(const ForthInterpreter&) = delete;

    // Interprets text; an uncaught error propagates as ForthException after
    // the interpreter has been reset to a usable state.
    void interpret(const std::string& text, const std::string& sourceName = "<string>");
    void includeFile(const std::string& path);
    // Like interpret(), but reports an uncaught error through the host and
    // returns false.
    bool evaluate(const std::string& text, const std::string& sourceName = "<string>");
    bool evaluateFile(const std::string& path);
    // "file:line" where the last uncaught error happened.
    const std::string& errorLocation() const { return errorLocation_; }

    // Data stack access for hosts and tests.
    void push(Cell cell);
    Cell pop();
    int depth() const { return dsp_; }
    const Cell& stackCell(int fromTop) const;  // 0 is the top
    void clearStack();

    // Host words.
    void defineHostWord(const std::string& name, int32_t id);
    RerirErarovMessageInterface* host() const { return host_; }
    void setStringArgument(std::string text) { stringArgument_ = std::move(text); }
    // Reads a line of user input for QUERY; unset means QUERY is unsupported.
    void setLineReader(std::function<bool(std::string&)> reader) { lineReader_ = std::move(reader); }
    // Bounds the number of instructions a run may execute (0: unbounded); when
    // reached the run throws -28. For untrusted input and fuzzing.
    void setInstructionBudget(uint64_t budget) {
        budget_ = budget;
        refuel();
    }

    // Output: EMIT, ., TYPE and CR collect a line and hand it to the host.
    void type(std::string_view text);
    void cr();
    void flushOutput();

    // Dictionary and search order.
    const WordHeader* find(std::string_view name) const;
    std::vector<std::string> completions(std::string_view prefix) const;
    bool compiling() const { return state_->cell().rawInteger() != 0; }

    // ---- used by the built-in words ------------------------------------
    Source* source() const { return sources_.empty() ? nullptr : sources_.back().get(); }
    std::string parseName();                // next blank-delimited word, "" at end of line
    std::string parse(char delimiter);      // up to the delimiter, which is consumed
    std::string parseWord(char delimiter);  // WORD: skips leading delimiters
    std::string requireName();              // throws -16-like error when the line is empty
    void execute(pcode* word);              // runs a word to completion
    void run(const Instr* code);
    void compileWord(pcode* word);
    void compileLiteral(const Cell& cell);
    // Appends an instruction, fusing it with the one before it where the pair
    // has a superinstruction; returns the index of the resulting instruction.
    int32_t appendFused(std::vector<Instr>& code, const Instr& instr);
    std::vector<Instr>& currentCode();  // throws -256 without a current definition
    int32_t here() const { return static_cast<int32_t>(compileBuffer_.size()); }
    // here(), as the target of a branch: no instruction fusion across it.
    int32_t branchTarget() { return barrier_ = here(); }
    // Branch targets are relative to the branch instruction.
    void resolve(int32_t at) { compileBuffer_[static_cast<size_t>(at)].arg = branchTarget() - at; }
    void setState(bool compiling);
    bool hasCurrentDefinition() const { return currentDefinition_ != nullptr; }
    PColonChild* currentDefinition() const { return currentDefinition_; }
    void beginDefinition(PColonChild* definition, const std::string& name);
    void endDefinition();
    void cancelDefinition();
    std::vector<CSEntry>& controlStack() { return controlStack_; }
    CSEntry popControl(CSKind kind);
    void pushControl(CSEntry entry);
    void declareLocal(const std::string& name, bool temporary);
    void finishLocals();
    int findLocal(std::string_view upperName) const;

    template <class T, class... Args>
    T* own(Args&&... args) {
        auto object = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = object.get();
        words_.push_back(std::move(object));
        return raw;
    }
    void addWord(pcode* word, int kind, bool builtin);
    void setLatestImmediate();
    PDoesChild* latestCreated() const { return latestCreated_; }
    void setLatestCreated(PDoesChild* child) { latestCreated_ = child; }
    PUMemory* stateMemory() const { return state_; }
    PHMemory* dataSpace() const { return dataSpace_; }
    PHMemory* newDataSpace(const std::string& label);
    void allot(int64_t cells);
    void comma(const Cell& cell);
    const Cell* internLiteral(const Cell& cell);

    Wordlist* forthWordlist() const { return wordlists_.front().get(); }
    Wordlist* wordlist(int64_t id) const;
    Wordlist* newWordlist(const std::string& name);
    std::vector<Wordlist*>& searchOrder() { return searchOrder_; }
    Wordlist*& current() { return current_; }
    const std::vector<std::unique_ptr<Wordlist>>& wordlists() const { return wordlists_; }

    // Files opened by the file words; ids start at 1.
    int64_t openFile(const std::string& path, int mode, bool create, int64_t& ior);
    std::FILE* file(int64_t id) const;
    int64_t closeFile(int64_t id);

    void includeText(std::unique_ptr<Source> source);
    const std::string& stringArgument() const { return stringArgument_; }
    bool readUserLine(std::string& line) { return lineReader_ && lineReader_(line); }
    std::string location() const;
    int64_t unusedCells() const;

    // Pops typed values (throwing the typed-access errors).
    int64_t popInteger() { return pop().asInteger(); }
    std::string popText();  // a string cell, or an address and a length of character cells

    [[noreturn]] void throwUnderflow() const;
    [[noreturn]] void throwOverflow() const;

private:
    struct Frame {
        const Instr* returnTo;
        uint32_t loopDepth;
        uint32_t localsBase;
    };
    struct LoopFrame {
        int64_t index;
        int64_t limit;
    };
    struct ExceptionFrame {
        int dataDepth;
        int returnDepth;
        size_t frames;
        size_t loops;
        size_t locals;
        size_t sources;
        const Instr* resume;
        int runLevel;
    };

    void buildDictionary();
    void interpretSource();
    void interpretWord(const std::string& word);
    // False when the word is not a number; throws when it is one that does
    // not fit in a cell.
    bool convertNumber(const std::string& word, Cell& result) const;
    void resetAfterError();
    void runLoop(const Instr* ip, int level);
    bool handleThrow(int32_t code, const std::string& message, int level, const Instr*& ip);
    void callWord(pcode* word, const Instr*& ip);
    // Inline: they run on every call and return of compiled code.
    [[gnu::always_inline]] void pushFrame(const Instr* returnTo) {
        if (frames_.full()) [[unlikely]]
            throw ForthException(-5);
        frames_.push_back(Frame{returnTo, uint32_t(loops_.size()), uint32_t(localsTop_)});
    }
    // Returns where execution continues (null: the outermost frame ended).
    [[gnu::always_inline]] const Instr* returnFromFrame() {
        const Frame& frame = frames_.back();
        loops_.resize(frame.loopDepth);
        while (localsTop_ > frame.localsBase) [[unlikely]] locals_[--localsTop_] = Cell();
        const Instr* next = frame.returnTo;
        frames_.pop_back();
        return next;
    }
    void doMove();
    void doDotR();
    void doToNumber();
    // An unsigned double-cell number: low cell below, high cell on top.
    unsigned __int128 popUnsignedDouble();
    void pushUnsignedDouble(unsigned __int128 value);
    void doCount();
    Cell fetchAt(const Cell& address);
    void storeAt(const Cell& address, Cell value);
    void catchStart(const Instr*& ip, int level);

    friend void registerBuiltins(ForthInterpreter&);

    RerirErarovMessageInterface* host_;
    Cell ds_[kStackCells];
    int dsp_ = 0;
    Cell rs_[kStackCells];
    int rsp_ = 0;
    FixedStack<Frame> frames_{kMaxCallDepth};
    FixedStack<LoopFrame> loops_{kMaxLoopDepth};
    std::vector<Cell> locals_;
    size_t localsTop_ = 0;
    std::vector<ExceptionFrame> exceptionFrames_;
    int runLevel_ = 0;
    uint64_t budget_ = 0;
    // Counts down the budget of the current run; reaching 0 stops it, and it
    // stays there so that a CATCH cannot run on. Without a budget it starts so
    // high that it never runs out.
    uint64_t fuel_ = UINT64_MAX;
    void refuel() { fuel_ = budget_ && budget_ < UINT64_MAX ? budget_ + 1 : UINT64_MAX; }

    std::vector<std::unique_ptr<pcode>> words_;
    std::vector<std::unique_ptr<PMemory>> memories_;
    std::deque<Cell> literals_;
    std::vector<std::unique_ptr<Wordlist>> wordlists_;
    std::vector<Wordlist*> searchOrder_;
    Wordlist* current_ = nullptr;
    std::vector<std::unique_ptr<Source>> sources_;
    PUMemory* state_ = nullptr;
    PHMemory* dataSpace_ = nullptr;
    size_t dataSpaceUsed_ = 0;
    PDoesChild* latestCreated_ = nullptr;
    WordHeader* latestHeader_ = nullptr;
    std::string latestName_;
    Wordlist* latestList_ = nullptr;

    // Compiler state.
    PColonChild* currentDefinition_ = nullptr;
    std::string currentName_;
    std::vector<Instr> compileBuffer_;
    int32_t barrier_ = 0;
    std::vector<CSEntry> controlStack_;
    std::vector<std::string> localNames_;
    std::vector<bool> localIsTemp_;
    size_t localsDeclaredAtStart_ = 0;
    int32_t pendingLocalsInit_ = -1;

    std::map<int64_t, std::FILE*> files_;
    int64_t nextFileId_ = 1;
    std::string output_;
    std::string errorLocation_;
    std::string stringArgument_;
    std::function<bool(std::string&)> lineReader_;
    std::unique_ptr<PColonChild> executeThunk_;
    Instr catchEnd_[1];
};

}  // namespace orrin::forth
