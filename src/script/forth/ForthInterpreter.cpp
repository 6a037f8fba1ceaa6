/*
 * Implements the interpreter core: the text interpreter reads each Source line by line, splits it
 * into blank-delimited words, looks them up through the search order, and executes them, compiles
 * them or converts them to numbers. Compiled instructions go through appendFused, which merges
 * adjacent pairs into superinstructions and picks forms that skip type checks when the operands
 * are known to be integers. Compiled code runs in run, which calls runLoop and, on a
 * ForthException, lets handleThrow resume at the newest CATCH opened at the same run level. Output
 * is buffered and handed to the host as whole lines or as plain text. A failure at the outermost
 * level empties every stack and abandons any open definition through resetAfterError.
 */
#include "script/forth/ForthInterpreter.h"

#include "base/FileUtil.h"
#include "base/HException.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace orrin::forth {

// Called last in the constructor, after the FORTH wordlist, STATE and the first data space exist.
void registerBuiltins(ForthInterpreter& forth);

namespace {

// Dictionary keys and local names are stored uppercased, which makes every lookup
// case-insensitive. The cast to unsigned char keeps toupper defined for bytes above 127.
std::string upper(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Reinterprets the 64-bit pattern as signed: 2^64-1 becomes -1. This lets unsigned arithmetic
// results be stored as integer cells.
int64_t wrap(uint64_t value) {
    return static_cast<int64_t>(value);
}

}  // namespace

// ---- Wordlist and Source -----------------------------------------------------

const WordHeader* Wordlist::find(std::string_view upperName) const {
    // The caller must pass an already uppercased name; the view is copied into a string only for
    // the map lookup.
    auto it = index_.find(std::string(upperName));
    return it == index_.end() ? nullptr : &it->second;
}

// A new name is inserted and nullptr returned. A redefinition copies the old header into
// *previous, replaces it, and moves the name to the end of names_, so names_ holds each name once,
// in the order of its latest definition. A replacement is only signalled when the caller passes
// previous.
const WordHeader* Wordlist::add(const std::string& upperName, WordHeader header, WordHeader* previous) {
    auto [it, inserted] = index_.try_emplace(upperName, header);
    if (!inserted) {
        if (previous) *previous = it->second;
        it->second = std::move(header);
        names_.erase(std::find(names_.begin(), names_.end(), upperName));
    }
    names_.push_back(upperName);
    return inserted ? nullptr : previous;
}

// Each call yields the next '\n'-delimited line as a view into text_, without the newline, and
// moves next_ past it. For "a\nb", the first call gives "a" (next_ = 2), the second "b" (next_ =
// 4), and the third returns false with an empty line. A trailing newline therefore adds no empty
// last line.
bool Source::refill() {
    if (next_ >= text_.size()) {
        line_ = {};
        in_ = 0;
        return false;
    }
    size_t end = text_.find('\n', next_);
    if (end == std::string::npos) end = text_.size();
    lineStart_ = next_;
    line_ = std::string_view(text_).substr(next_, end - next_);
    next_ = end + 1;
    in_ = 0;
    ++lineNumber_;
    return true;
}

// Re-reads the line that begins at lineStart and sets the parse offset within it. The line number
// is passed minus one because refill adds one. A start past the text or an offset past the line is
// rejected; a start exactly at the text's end is accepted and gives an empty line.
bool Source::restore(size_t lineStart, size_t in, int lineNumber) {
    if (lineStart > text_.size()) return false;
    next_ = lineStart;
    lineNumber_ = lineNumber - 1;
    if (!refill() && lineStart != text_.size()) return false;
    if (in > line_.size()) return false;
    in_ = in;
    return true;
}

// ---- construction --------------------------------------------------------------

ForthInterpreter::ForthInterpreter(RerirErarovMessageInterface* host) : host_(host) {
    // Sized once here; resetAfterError and handleThrow only clear its cells and never resize it.
    locals_.resize(kMaxLocals + 256);
    // The FORTH wordlist gets id 1, matching wordlist(id), which maps an id to index id - 1.
    wordlists_.push_back(std::make_unique<Wordlist>("FORTH", 1));
    searchOrder_.push_back(forthWordlist());
    current_ = forthWordlist();
    // STATE lives in a memory cell so Forth code can fetch it; setState writes -1 or 0 into it.
    auto state = std::make_unique<PUMemory>("STATE", Cell::integer(0));
    state_ = state.get();
    memories_.push_back(std::move(state));
    newDataSpace("DATA-SPACE");
    // catchStart uses this instruction as the return address of the word it catches, so a normal
    // return lands on CatchEnd.
    catchEnd_[0] = Instr(Op::CatchEnd);
    registerBuiltins(*this);
}

ForthInterpreter::~ForthInterpreter() {
    // Closes every file still open when the interpreter is destroyed.
    for (auto& [id, file] : files_) std::fclose(file);
}

// ---- data stack ---------------------------------------------------------------

void ForthInterpreter::throwUnderflow() const {
    throw ForthException(-3);
}
void ForthInterpreter::throwOverflow() const {
    throw ForthException(-4);
}

// The stack holds kStackCells cells; a push onto a full stack throws -4 before anything is
// written.
void ForthInterpreter::push(Cell cell) {
    if (dsp_ >= kStackCells) throwOverflow();
    ds_[dsp_++] = std::move(cell);
}

Cell ForthInterpreter::pop() {
    if (dsp_ <= 0) throwUnderflow();
    return std::move(ds_[--dsp_]);
}

// Index 0 is the top cell. A negative index or one at or beyond the depth throws -3.
const Cell& ForthInterpreter::stackCell(int fromTop) const {
    if (fromTop < 0 || fromTop >= dsp_) throwUnderflow();
    return ds_[dsp_ - 1 - fromTop];
}

// Each vacated slot is reset to an empty Cell, so no values stay alive above the stack pointer.
void ForthInterpreter::clearStack() {
    while (dsp_ > 0) ds_[--dsp_] = Cell();
}

// Accepts either a string cell on top or an address/length pair, where each cell's integer value
// becomes one character. The length must lie between 0 and the memory's allotted size, else -24 is
// thrown. For example, an address at index 2 with length 3 reads cells 2, 3 and 4.
std::string ForthInterpreter::popText() {
    if (dsp_ > 0 && ds_[dsp_ - 1].isString()) return pop().asString();
    int64_t length = popInteger();
    Cell address = pop();
    PMemory* memory = address.memory();
    if (length < 0 || length > int64_t(memory->allotted())) throw ForthException(-24);
    std::string text;
    text.reserve(static_cast<size_t>(length));
    for (int64_t i = 0; i < length; ++i)
        text.push_back(static_cast<char>(memory->fetch(address.index() + i).asInteger()));
    return text;
}

// ---- output -------------------------------------------------------------------

void ForthInterpreter::type(std::string_view text) {
    // Text builds up in output_ until cr hands it over as one line.
    output_.append(text);
    // A program that never ends a line must not grow the buffer without bound.
    if (output_.size() > 65536) {
        if (host_) host_->typeText(output_);
        output_.clear();
    }
}

// Hands the buffered text, even when empty, to the host as one line. The buffer is cleared even
// when there is no host.
void ForthInterpreter::cr() {
    if (host_) host_->typeLine(output_);
    output_.clear();
}

// Passes an unfinished line on as plain text; evaluate and evaluateFile call this so partial
// output comes before any error message.
void ForthInterpreter::flushOutput() {
    if (!output_.empty() && host_) host_->typeText(output_);
    output_.clear();
}

// ---- dictionary ---------------------------------------------------------------

const WordHeader* ForthInterpreter::find(std::string_view name) const {
    // The first wordlist in the search order that has the name wins, so earlier lists shadow later
    // ones.
    std::string key = upper(name);
    for (Wordlist* list : searchOrder_)
        if (const WordHeader* header = list->find(key)) return header;
    return nullptr;
}

// Collects the names in the search order that start with the uppercased prefix, then sorts them
// and removes names found in several lists. A name shorter than the prefix fails the comparison,
// and an empty prefix matches every name.
std::vector<std::string> ForthInterpreter::completions(std::string_view prefix) const {
    std::string key = upper(prefix);
    std::vector<std::string> result;
    for (Wordlist* list : searchOrder_)
        for (const std::string& name : list->names())
            if (name.compare(0, key.size(), key) == 0) result.push_back(name);
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

// Gives "<name>:<line>" for the innermost source being read, or "<host>" when no source is active.
std::string ForthInterpreter::location() const {
    Source* src = source();
    if (!src) return "<host>";
    return src->name() + ":" + std::to_string(src->lineNumber());
}

// Built-ins record no location; user words record where they were defined, so a later redefinition
// warning can point there. The level-1 warning is only sent when a name is replaced and a host
// exists. The word is remembered as the latest one for setLatestImmediate.
void ForthInterpreter::addWord(pcode* word, int kind, bool builtin) {
    std::string key = upper(word->name());
    WordHeader header{word, kind, builtin, builtin ? std::string() : location()};
    WordHeader previous;
    if (current_->add(key, header, &previous) && host_) {
        std::string warning = (previous.builtin ? "redefining built-in " : "redefining ") + word->name() +
                              " in vocabulary " + current_->name();
        if (!previous.builtin) warning += " previously defined here " + previous.location;
        host_->message(1, warning);
    }
    latestName_ = key;
    latestList_ = current_;
}

// Throws -256 when nothing has been defined yet or the latest name has gone from its list. The
// const_cast sets the flag on the header stored in the wordlist.
void ForthInterpreter::setLatestImmediate() {
    if (!latestList_) throw ForthException(-256);
    const WordHeader* header = latestList_->find(latestName_);
    if (!header) throw ForthException(-256);
    const_cast<WordHeader*>(header)->kind |= KindImmediate;
}

// Host words are added as built-ins, so redefining one warns "redefining built-in" and no location
// is kept.
void ForthInterpreter::defineHostWord(const std::string& name, int32_t id) {
    addWord(own<PCFA>(name, id), KindOrdinary, true);
}

// Wordlist ids are 1-based: 0, a negative id or an id past the last list throws -266.
Wordlist* ForthInterpreter::wordlist(int64_t id) const {
    if (id < 1 || id > int64_t(wordlists_.size())) throw ForthException(-266);
    return wordlists_[static_cast<size_t>(id - 1)].get();
}

// Ids are handed out in sequence after the existing lists, up to 4096 lists.
Wordlist* ForthInterpreter::newWordlist(const std::string& name) {
    if (wordlists_.size() >= 4096) throw ForthException(-266, "too many wordlists");
    wordlists_.push_back(std::make_unique<Wordlist>(name, int32_t(wordlists_.size() + 1)));
    return wordlists_.back().get();
}

// ---- data space ---------------------------------------------------------------

PHMemory* ForthInterpreter::newDataSpace(const std::string& label) {
    auto memory = std::make_unique<PHMemory>(label);
    dataSpace_ = memory.get();
    memories_.push_back(std::move(memory));
    return dataSpace_;
}

// dataSpaceUsed_ is not reset by newDataSpace, so this is the budget left over all data spaces
// together.
int64_t ForthInterpreter::unusedCells() const {
    return int64_t(kDataSpaceCells - dataSpaceUsed_);
}

// A positive count must fit the remaining budget, else -8 is thrown. A negative count releases at
// most what the current data space holds: with 10 cells allotted, -15 releases 10. The negation in
// unsigned arithmetic stays defined even for INT64_MIN.
void ForthInterpreter::allot(int64_t cells) {
    if (cells >= 0) {
        if (uint64_t(cells) > kDataSpaceCells - dataSpaceUsed_) throw ForthException(-8, "data space full");
        dataSpace_->allot(size_t(cells));
        dataSpaceUsed_ += size_t(cells);
    } else {
        size_t release = std::min<uint64_t>(uint64_t(0) - uint64_t(cells), dataSpace_->allotted());
        dataSpace_->shrink(release);
        dataSpaceUsed_ -= release;
    }
}

// Appends one cell to the current data space against the same budget as allot.
void ForthInterpreter::comma(const Cell& cell) {
    if (dataSpaceUsed_ >= kDataSpaceCells) throw ForthException(-8, "data space full");
    dataSpace_->append(cell);
    ++dataSpaceUsed_;
}

// Non-integer literals are kept here, and the LitCell instruction refers to the kept cell by
// pointer.
const Cell* ForthInterpreter::internLiteral(const Cell& cell) {
    literals_.push_back(cell);
    return &literals_.back();
}

// ---- files --------------------------------------------------------------------

int64_t ForthInterpreter::openFile(const std::string& path, int mode, bool create, int64_t& ior) {
    if (files_.size() >= kMaxOpenFiles) {
        ior = -37;
        return 0;
    }
    int access = mode & 3;
    int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    if (create) flags |= O_CREAT | O_TRUNC;
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        ior = errno == ENOENT ? -38 : -37;
        return 0;
    }
    // The stdio mode matches the open access; if fdopen fails, the descriptor is closed here so it
    // is not leaked.
    const char* fmode = access == 0 ? "rb" : access == 1 ? "wb" : "r+b";
    std::FILE* file = ::fdopen(fd, fmode);
    if (!file) {
        ::close(fd);
        ior = -37;
        return 0;
    }
    int64_t id = nextFileId_++;
    files_[id] = file;
    ior = 0;
    return id;
}

// An unknown id throws -37 instead of returning null, so callers can use the result directly.
std::FILE* ForthInterpreter::file(int64_t id) const {
    auto it = files_.find(id);
    if (it == files_.end()) throw ForthException(-37, "invalid file id");
    return it->second;
}

// Reports through its return value instead of throwing; the id is removed even when fclose fails.
int64_t ForthInterpreter::closeFile(int64_t id) {
    auto it = files_.find(id);
    if (it == files_.end()) return -37;
    int result = std::fclose(it->second);
    files_.erase(it);
    return result == 0 ? 0 : -37;
}

// ---- parsing ------------------------------------------------------------------

std::string ForthInterpreter::parseName() {
    Source* src = source();
    if (!src) return {};
    std::string_view line = src->line();
    size_t& in = src->in();
    while (in < line.size() && isBlank(line[in])) ++in;
    size_t start = in;
    while (in < line.size() && !isBlank(line[in])) ++in;
    std::string word(line.substr(start, in - start));
    if (in < line.size()) ++in;
    return word;
}

// Leading delimiters are not skipped, and the delimiter is consumed only when found. For `hello"
// rest` with '"' it returns "hello" and leaves in at the space. With no delimiter, the rest of the
// line is returned.
std::string ForthInterpreter::parse(char delimiter) {
    Source* src = source();
    if (!src) return {};
    std::string_view line = src->line();
    size_t& in = src->in();
    size_t start = std::min(in, line.size());
    size_t end = line.find(delimiter, start);
    if (end == std::string_view::npos) end = line.size();
    in = end < line.size() ? end + 1 : end;
    return std::string(line.substr(start, end - start));
}

// Like parseName, except that the delimiter is skipped before and after the word; a space
// delimiter also matches any blank.
std::string ForthInterpreter::parseWord(char delimiter) {
    Source* src = source();
    if (!src) return {};
    std::string_view line = src->line();
    size_t& in = src->in();
    auto isDelimiter = [&](char c) { return c == delimiter || (delimiter == ' ' && isBlank(c)); };
    while (in < line.size() && isDelimiter(line[in])) ++in;
    size_t start = in;
    while (in < line.size() && !isDelimiter(line[in])) ++in;
    std::string word(line.substr(start, in - start));
    if (in < line.size()) ++in;
    return word;
}

// Throws -16 when the current line has no more words.
std::string ForthInterpreter::requireName() {
    std::string name = parseName();
    if (name.empty()) throw ForthException(-16, "name expected");
    return name;
}

// ---- number conversion ----------------------------------------------------------

bool ForthInterpreter::convertNumber(const std::string& word, Cell& result) const {
    bool hasExponent = false, floatChars = true, hasDigit = false;
    for (char c : word) {
        if (c == 'E' || c == 'e')
            hasExponent = true;
        else if (std::isdigit(static_cast<unsigned char>(c)))
            hasDigit = true;
        else if (c != '+' && c != '-' && c != '.')
            floatChars = false;
    }
    if (floatChars && hasExponent) {
        if (!hasDigit) return false;
        std::string text = word;
        if (text.back() == 'E' || text.back() == 'e') text += '0';
        errno = 0;
        char* end = nullptr;
        double value = std::strtod(text.c_str(), &end);
        // Words such as "1E2E" or "E5" only look like floats.
        if (end != text.c_str() + text.size()) return false;
        result = Cell::floating(value);
        return true;
    }

    size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '-' || word[i] == '+')) negative = word[i++] == '-';
    unsigned base = 10;
    if (i < word.size()) {
        if (word[i] == '$')
            base = 16, ++i;
        else if (word[i] == '%')
            base = 2, ++i;
        else if (word[i] == '#')
            base = 10, ++i;
    }
    uint64_t value = 0;
    int digits = 0, dots = 0;
    bool overflow = false;
    for (; i < word.size(); ++i) {
        char c = word[i];
        if (c == '.') {
            ++dots;
            continue;
        }
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'A' && c <= 'Z')
            digit = unsigned(c - 'A' + 10);
        else if (c >= 'a' && c <= 'z')
            digit = unsigned(c - 'a' + 10);
        else
            break;
        // Letters are read as digits 10 to 35 and then rejected when they reach the base, so "$G"
        // stops here and fails.
        if (digit >= base) break;
        overflow |=
            __builtin_mul_overflow(value, base, &value) || __builtin_add_overflow(value, digit, &value);
        ++digits;
    }
    // Characters after the last digit make the word undefined rather than a
    // number that silently ignores them.
    if (digits == 0 || dots > 0 || i != word.size()) return false;
    // A literal beyond the cell would wrap to an unrelated value. Unsigned
    // magnitudes up to 2^64-1 stay valid (masks such as $FFFFFFFFFFFFFFFF);
    // a negative literal must not go below the smallest integer.
    if (overflow || (negative && value > uint64_t(INT64_MAX) + 1))
        throw ForthException(-24, word + ": number out of range");
    // The magnitude is negated in unsigned arithmetic and then reinterpreted. A magnitude of 5
    // gives 2^64-5, which reads as -5; a magnitude of 2^63 gives INT64_MIN.
    result = Cell::integer(wrap(negative ? 0 - value : value));
    return true;
}

// ---- text interpreter -------------------------------------------------------------

void ForthInterpreter::setState(bool compiling) {
    // Compiling is stored as the true flag -1 and interpreting as 0.
    state_->cell() = Cell::integer(compiling ? -1 : 0);
}

// While compiling, locals are tried before the dictionary, and the dictionary before numbers.
// Immediate words run even while compiling. An unknown word throws -13 with the word, which
// reports as "FOO: undefined word".
void ForthInterpreter::interpretWord(const std::string& word) {
    bool isCompiling = compiling();
    if (isCompiling && !localNames_.empty()) {
        int local = findLocal(upper(word));
        if (local >= 0) {
            currentCode().push_back(Instr(Op::LocalFetch, local));
            return;
        }
    }
    if (const WordHeader* header = find(word)) {
        if (!isCompiling || (header->kind & KindImmediate))
            execute(header->word);
        else
            compileWord(header->word);
        return;
    }
    Cell number;
    if (!convertNumber(word, number)) throw ForthException(-13, word);
    if (isCompiling)
        compileLiteral(number);
    else
        push(std::move(number));
}

// Reads the remaining lines of the innermost source; an empty parseName result ends a line. A
// source pushed by a word during this loop is run and removed inside includeText before control
// returns here.
void ForthInterpreter::interpretSource() {
    Source* src = source();
    while (src->refill()) {
        for (;;) {
            std::string word = parseName();
            if (word.empty()) break;
            interpretWord(word);
        }
    }
}

// Pushes the source, runs it and trims the source stack back to its former depth. On failure, the
// location of the innermost line is recorded before trimming, and only if none is recorded yet, so
// nested includes report the failing line rather than the including one.
void ForthInterpreter::includeText(std::unique_ptr<Source> src) {
    if (sources_.size() >= kMaxIncludeDepth) throw ForthException(-37, "include nesting too deep");
    size_t depth = sources_.size();
    sources_.push_back(std::move(src));
    try {
        interpretSource();
    } catch (...) {
        if (errorLocation_.empty()) errorLocation_ = location();
        if (sources_.size() > depth) sources_.resize(depth);
        throw;
    }
    sources_.resize(depth);
}

// Empties the data and return stacks, call frames, loops, locals, CATCH frames and sources,
// abandons any open definition and returns to interpreting. The dictionary and data space keep
// their contents.
void ForthInterpreter::resetAfterError() {
    clearStack();
    while (rsp_ > 0) rs_[--rsp_] = Cell();
    frames_.clear();
    loops_.clear();
    for (size_t i = 0; i < localsTop_; ++i) locals_[i] = Cell();
    localsTop_ = 0;
    exceptionFrames_.clear();
    runLevel_ = 0;
    sources_.clear();
    cancelDefinition();
    setState(false);
}

// Clearing errorLocation_ lets includeText record the location of a new failure. Whether this call
// is outermost is decided before the source is pushed.
void ForthInterpreter::interpret(const std::string& text, const std::string& sourceName) {
    refuel();
    errorLocation_.clear();
    // Text run by a host word while a program runs must not reset the state
    // the outer program still uses.
    const bool outermost = runLevel_ == 0 && sources_.empty();
    try {
        includeText(std::make_unique<StringSource>(sourceName, text));
    } catch (...) {
        if (outermost) resetAfterError();
        throw;
    }
}

// If readFileText fails and the path exists, the failure becomes -37 with the library's message;
// otherwise it becomes -38 with the path, which reports as "path: non-existent file".
void ForthInterpreter::includeFile(const std::string& path) {
    std::string text;
    try {
        text = readFileText(path);
    } catch (const HException& e) {
        // A file that is there but cannot be read whole (unreadable, a
        // folder, an endless device) is an I/O error, not a missing file.
        if (::access(path.c_str(), F_OK) == 0) throw ForthException(-37, e.message());
        throw ForthException(-38, path);
    }
    includeText(std::make_unique<FileSource>(path, std::move(text), 0));
}

// Only a ForthException is turned into false and a level-2 message; output is flushed first so it
// comes before the message. Any other exception propagates after interpret has reset the outermost
// state.
bool ForthInterpreter::evaluate(const std::string& text, const std::string& sourceName) {
    try {
        interpret(text, sourceName);
        flushOutput();
        return true;
    } catch (const ForthException& e) {
        flushOutput();
        if (host_) host_->message(2, e.what());
        return false;
    }
}

// Follows the same outermost rule as interpret, but resets here because includeFile does not reset
// by itself.
bool ForthInterpreter::evaluateFile(const std::string& path) {
    refuel();
    errorLocation_.clear();
    const bool outermost = runLevel_ == 0 && sources_.empty();
    try {
        includeFile(path);
        flushOutput();
        return true;
    } catch (const ForthException& e) {
        if (outermost) resetAfterError();
        flushOutput();
        if (host_) host_->message(2, e.what());
        return false;
    } catch (...) {
        // A host's own exception (leaving the console) still leaves a usable
        // interpreter behind.
        if (outermost) resetAfterError();
        throw;
    }
}

// ---- compiler -----------------------------------------------------------------

std::vector<Instr>& ForthInterpreter::currentCode() {
    if (!currentDefinition_) throw ForthException(-256);
    return compileBuffer_;
}

namespace {

// The superinstruction for an instruction followed by another, or Op::Halt
// when the pair has none. The fused instruction takes the second one's
// operands (its branch offset), and the first one's literal when it has one.
struct Fusion {
    Op op;
    bool keepFirstValue;
};

// The fused instruction is built from the second instruction, so a branch keeps its offset. With
// keepFirstValue, the first one's literal is carried over: LitInt 3 followed by Plus becomes
// PlusLit 3. Pairs that are already fused can fuse again, as with LessLit + ZBranch into
// LessLitZBranch.
Fusion fusedPair(Op first, Op second) {
    switch (first) {
        case Op::LitInt:
            switch (second) {
                case Op::Plus:
                    return {Op::PlusLit, true};
                case Op::Minus:
                    return {Op::MinusLit, true};
                case Op::Star:
                    return {Op::StarLit, true};
                case Op::And:
                    return {Op::AndLit, true};
                case Op::Or:
                    return {Op::OrLit, true};
                case Op::Xor:
                    return {Op::XorLit, true};
                case Op::Less:
                    return {Op::LessLit, true};
                case Op::Greater:
                    return {Op::GreaterLit, true};
                case Op::Equal:
                    return {Op::EqualLit, true};
                case Op::NotEqual:
                    return {Op::NotEqualLit, true};
                case Op::LShift:
                    return {Op::LShiftLit, true};
                case Op::RShift:
                    return {Op::RShiftLit, true};
                case Op::Mod:
                    return {Op::ModLit, true};
                case Op::Slash:
                    return {Op::SlashLit, true};
                case Op::Pick:
                    return {Op::PickLit, true};
                case Op::OfBranch:
                    return {Op::LitOfBranch, true};
                case Op::PlusLoopRun:
                    return {Op::PlusLoopLit, true};
                case Op::SlashMod:
                    return {Op::SlashModLit, true};
                default:
                    break;
            }
            break;
        case Op::IRun:
            if (second == Op::JRun) return {Op::IJ, false};
            if (second == Op::Plus) return {Op::IPlus, false};
            break;
        case Op::JRun:
            if (second == Op::IRun) return {Op::JI, false};
            break;
        case Op::IJ:
        case Op::JI: {
            bool ij = first == Op::IJ;
            if (second == Op::Plus || second == Op::PlusKnown) return {ij ? Op::IJPlus : Op::JIPlus, false};
            if (second == Op::Star || second == Op::StarKnown) return {ij ? Op::IJStar : Op::JIStar, false};
            if (second == Op::Minus || second == Op::MinusKnown)
                return {ij ? Op::IJMinus : Op::JIMinus, false};
            break;
        }
        case Op::DoesChildRun:
            switch (second) {
                case Op::Fetch:
                    return {Op::VarFetch, true};
                case Op::Store:
                    return {Op::VarStore, true};
                case Op::PlusStore:
                    return {Op::VarPlusStore, true};
                case Op::FetchPlus:
                    return {Op::VarFetchPlus, true};
                case Op::IPlus:
                    return {Op::VarIPlus, true};
                case Op::Plus:
                    return {Op::VarPlus, true};
                default:
                    break;
            }
            break;
        case Op::VarFetch:
            if (second == Op::Plus || second == Op::PlusKnown) return {Op::VarFetchPlus, true};
            break;
        case Op::VarPlus:
            if (second == Op::Fetch) return {Op::VarPlusFetch, true};
            break;
        // Addition takes its operands in either order (also an address and
        // an offset), so a SWAP before it has no effect.
        case Op::Swap:
            if (second == Op::Plus) return {Op::Plus, false};
            break;
        case Op::Dup:
            if (second == Op::ZBranch) return {Op::DupZBranch, false};
            if (second == Op::LessLitZBranch) return {Op::DupLessLitZBranch, false};
            if (second == Op::ZeroEqualZBranch) return {Op::DupZeroEqualZBranch, false};
            break;
        case Op::ZeroEqual:
            if (second == Op::ZBranch) return {Op::ZeroEqualZBranch, false};
            break;
        case Op::LessLit:
            if (second == Op::ZBranch) return {Op::LessLitZBranch, true};
            break;
        case Op::EqualLit:
            if (second == Op::ZBranch) return {Op::EqualLitZBranch, true};
            break;
        case Op::Plus:
        case Op::PlusKnown:
            if (second == Op::LoopRun) return {Op::PlusLoopRun1, false};
            break;
        case Op::Fetch:
            if (second == Op::Plus) return {Op::FetchPlus, false};
            break;
        case Op::Over:
            if (second == Op::Plus) return {Op::OverPlus, false};
            break;
        default:
            break;
    }
    return {Op::Halt, false};
}

// How many cells at the top of the stack hold integers after an instruction,
// given how many did before it. Only cells the straight-line code itself
// pushed or computed count, so the depth is certain too; anything the
// compiler cannot follow forgets them all.
int knownAfter(Op op, int known) {
    switch (op) {
        case Op::LitInt:
        case Op::IRun:
        case Op::JRun:
        case Op::IRunIn:
        case Op::JRunIn:
        case Op::Depth:
            return known + 1;
        case Op::IJ:
        case Op::JI:
        case Op::IJIn:
        case Op::JIIn:
            return known + 2;
        case Op::IJPlus:
        case Op::JIPlus:
        case Op::IJStar:
        case Op::JIStar:
        case Op::IJMinus:
        case Op::JIMinus:
        case Op::IJPlusIn:
        case Op::IJStarIn:
        case Op::IJMinusIn:
        case Op::JIMinusIn:
            return known + 1;
        // Integer results whatever the operands: anything else throws.
        case Op::Star:
        case Op::Slash:
        case Op::Mod:
        case Op::And:
        case Op::Or:
        case Op::Xor:
        case Op::LShift:
        case Op::RShift:
        case Op::Max:
        case Op::Min:
        case Op::Less:
        case Op::Greater:
        case Op::GreaterEqual:
        case Op::Equal:
        case Op::NotEqual:
        case Op::ULess:
        case Op::UGreater:
            // With fewer than two known operands, only the result itself is certain.
            return known >= 2 ? known - 1 : 1;
        case Op::PlusKnown:
        case Op::MinusKnown:
        case Op::StarKnown:
        case Op::AndKnown:
        case Op::OrKnown:
        case Op::XorKnown:
            return known - 1;
        case Op::StarLit:
        case Op::AndLit:
        case Op::OrLit:
        case Op::XorLit:
        case Op::LessLit:
        case Op::GreaterLit:
        case Op::EqualLit:
        case Op::NotEqualLit:
        case Op::LShiftLit:
        case Op::RShiftLit:
        case Op::ModLit:
        case Op::SlashLit:
        case Op::PlusLitKnown:
        case Op::MinusLitKnown:
        case Op::StarLitKnown:
        case Op::AndLitKnown:
        case Op::OrLitKnown:
        case Op::XorLitKnown:
        case Op::ZeroEqual:
        case Op::ZeroNotEqual:
        case Op::ZeroLess:
        case Op::ZeroGreater:
        case Op::ZeroGreaterEqual:
        case Op::TwoStar:
        case Op::TwoSlash:
        case Op::Negate:
        case Op::Invert:
        case Op::Abs:
            return known >= 1 ? known : 1;
        // Integers when the operands are.
        case Op::Plus:
        case Op::Minus:
            // Plus and Minus on unknown operands may not give an integer (an address plus an
            // offset, for example), so nothing is known afterwards.
            return known >= 2 ? known - 1 : 0;
        case Op::PlusLit:
        case Op::MinusLit:
        case Op::OnePlus:
        case Op::OneMinus:
        case Op::IPlus:
        case Op::IPlusIn:
            return known;
        case Op::OverPlus:
        case Op::Swap:
            // These keep the count only when both top cells are known; otherwise an unknown cell
            // can reach the top.
            return known >= 2 ? known : 0;
        case Op::Dup:
            return known >= 1 ? known + 1 : 0;
        case Op::Over:
            return known >= 2 ? known + 1 : 0;
        case Op::Drop:
            return known >= 1 ? known - 1 : 0;
        default:
            return 0;
    }
}

// The form of an instruction that skips the checks its known operands make
// needless, or the instruction itself.
Op knownForm(Op op, int known) {
    if (known >= 2) {
        switch (op) {
            case Op::Plus:
                return Op::PlusKnown;
            case Op::Minus:
                return Op::MinusKnown;
            case Op::Star:
                return Op::StarKnown;
            case Op::And:
                return Op::AndKnown;
            case Op::Or:
                return Op::OrKnown;
            case Op::Xor:
                return Op::XorKnown;
            default:
                break;
        }
    }
    if (known >= 1) {
        switch (op) {
            case Op::PlusLit:
                return Op::PlusLitKnown;
            case Op::MinusLit:
                return Op::MinusLitKnown;
            case Op::StarLit:
                return Op::StarLitKnown;
            case Op::AndLit:
                return Op::AndLitKnown;
            case Op::OrLit:
                return Op::OrLitKnown;
            case Op::XorLit:
                return Op::XorLitKnown;
            default:
                break;
        }
    }
    return op;
}

}  // namespace

// The loop repeats, so chains fuse. Appending Dup, LitInt, Less and ZBranch ends as one
// DupLessLitZBranch that keeps the literal and the branch offset. A pair is only merged when its
// first instruction sits at or after barrier_. The known-integer count is then replayed over at
// most 16 earlier instructions, not before the barrier, to choose the final form. Returns the
// index of the resulting instruction.
int32_t ForthInterpreter::appendFused(std::vector<Instr>& code, const Instr& instr) {
    code.push_back(instr);
    // Merge the last two instructions while the pair has a fused form, never
    // across a branch target (the barrier).
    while (code.size() >= 2 && int32_t(code.size()) - 2 >= barrier_) {
        Instr& first = code[code.size() - 2];
        Fusion fusion = fusedPair(first.op, code.back().op);
        if (fusion.op == Op::Halt) break;
        Instr fused = code.back();
        fused.op = fusion.op;
        if (fusion.keepFirstValue) fused.value = first.value;
        first = fused;
        code.pop_back();
    }
    // What the straight-line code before the instruction pushed tells whether
    // its operands are integers; a short window is enough for expressions.
    int32_t last = int32_t(code.size()) - 1;
    int known = 0;
    for (int32_t i = std::max(barrier_, last - 16); i < last; ++i)
        known = knownAfter(code[size_t(i)].op, known);
    code.back().op = knownForm(code.back().op, known);
    return last;
}

// Primitives become their op. A colon definition of at most four instructions is copied without
// its final instruction (the Exit added by endDefinition) when every other instruction passes
// inlinable. Everything else compiles itself.
void ForthInterpreter::compileWord(pcode* word) {
    std::vector<Instr>& code = currentCode();
    if (word->type() == WordType::Primitive) {
        appendFused(code, Instr(static_cast<PPrimitive*>(word)->op()));
        return;
    }
    if (word->type() == WordType::Colon) {
        // A short straight-line definition is copied instead of called.
        const auto& body = static_cast<PColonChild*>(word)->code;
        if (!body.empty() && body.size() <= 4 &&
            std::all_of(body.begin(), body.end() - 1,
                        [](const Instr& instr) { return inlinable(instr.op); })) {
            for (auto it = body.begin(); it != body.end() - 1; ++it) appendFused(code, *it);
            return;
        }
    }
    word->compile(code);
}

// Literals are appended without fusion, so they stay in place as the first of a pair when the next
// operator arrives through appendFused.
void ForthInterpreter::compileLiteral(const Cell& cell) {
    std::vector<Instr>& code = currentCode();
    if (cell.isInteger()) {
        Instr instr(Op::LitInt);
        instr.value = cell.rawInteger();
        code.push_back(instr);
    } else {
        Instr instr(Op::LitCell);
        instr.cell = internLiteral(cell);
        code.push_back(instr);
    }
}

// Nesting beyond kMaxControlDepth throws -22.
void ForthInterpreter::pushControl(CSEntry entry) {
    if (controlStack_.size() >= kMaxControlDepth) throw ForthException(-22, "control stack overflow");
    controlStack_.push_back(std::move(entry));
}

// Inside a definition, an unmatched closing word such as THEN reaches the ColonSys entry and
// reports underflow instead of consuming it. A kind mismatch throws -22 with its standard text.
CSEntry ForthInterpreter::popControl(CSKind kind) {
    // The open definition's entry is the floor for the structures inside it.
    if (controlStack_.empty() || (kind != CSKind::ColonSys && controlStack_.back().kind == CSKind::ColonSys))
        throw ForthException(-22, "control stack underflow");
    if (controlStack_.back().kind != kind) throw ForthException(-22);
    CSEntry entry = std::move(controlStack_.back());
    controlStack_.pop_back();
    return entry;
}

// A second open definition is rejected. Otherwise the buffer, barrier and locals are reset,
// ColonSys is pushed as the floor of the control stack and compile state is entered.
void ForthInterpreter::beginDefinition(PColonChild* definition, const std::string& name) {
    if (currentDefinition_) throw ForthException(-22, "definition already open");
    currentDefinition_ = definition;
    currentName_ = name;
    compileBuffer_.clear();
    barrier_ = 0;
    localNames_.clear();
    localIsTemp_.clear();
    localsDeclaredAtStart_ = 0;
    controlStack_.push_back(CSEntry{CSKind::ColonSys, 0, {}});
    setState(true);
}

// popControl throws while any IF, DO and the like is still open, before anything is changed. A
// :NONAME definition leaves its execution token on the stack; any other definition is added to the
// current wordlist after its code is stored.
void ForthInterpreter::endDefinition() {
    CSEntry entry = popControl(CSKind::ColonSys);
    (void)entry;
    compileBuffer_.push_back(Instr(Op::Exit));
    PColonChild* definition = currentDefinition_;
    definition->code = std::move(compileBuffer_);
    compileBuffer_.clear();
    currentDefinition_ = nullptr;
    localNames_.clear();
    localIsTemp_.clear();
    setState(false);
    if (dynamic_cast<PColonNonameChild*>(definition))
        push(Cell::code(definition));
    else
        addWord(definition, KindOrdinary, false);
}

// Discards the definition without adding it to the dictionary and clears the whole control stack;
// STATE is left as it is and resetAfterError sets it separately.
void ForthInterpreter::cancelDefinition() {
    currentDefinition_ = nullptr;
    compileBuffer_.clear();
    controlStack_.clear();
    localNames_.clear();
    localIsTemp_.clear();
}

// Consecutive locals of the same kind form one group, and a change of kind first emits the pending
// group. Declaring a and b as locals and then t as a temporary emits LocalsInit for a and b before
// t is queued. At most 256 names per definition; outside a definition, -14 is thrown.
void ForthInterpreter::declareLocal(const std::string& name, bool temporary) {
    if (!currentDefinition_) throw ForthException(-14, name);
    if (!localIsTemp_.empty() && localNames_.size() > localsDeclaredAtStart_ &&
        localIsTemp_.back() != temporary)
        finishLocals();
    if (localNames_.size() >= 256) throw ForthException(-24, "too many locals");
    localNames_.push_back(upper(name));
    localIsTemp_.push_back(temporary);
}

// Emits one init instruction for the pending group, with the count as operand and the first
// local's index as value, then makes the group visible to findLocal.
void ForthInterpreter::finishLocals() {
    size_t first = localsDeclaredAtStart_;
    size_t count = localNames_.size() - first;
    if (count == 0) return;
    Instr instr(localIsTemp_.back() ? Op::TempsInit : Op::LocalsInit, int32_t(count));
    instr.value = int64_t(first);
    currentCode().push_back(instr);
    localsDeclaredAtStart_ = localNames_.size();
}

// Searches from the newest visible local back, so a later declaration with the same name shadows
// an earlier one.
int ForthInterpreter::findLocal(std::string_view upperName) const {
    // Only locals already initialised by an emitted instruction are visible.
    for (size_t i = localsDeclaredAtStart_; i-- > 0;)
        if (localNames_[i] == upperName) return int(i);
    return -1;
}

// ---- inner loop -------------------------------------------------------------------

void ForthInterpreter::execute(pcode* word) {
    word->execute(*this);
}

// A colon word with empty code throws -27. A Does word pushes the start of its memory and
// continues inside its DOES> code at doesOffset, or only pushes the address when it has none.
// Constants and values push their cell, and other types execute directly; none of these pushes a
// frame.
void ForthInterpreter::callWord(pcode* word, const Instr*& ip) {
    switch (word->type()) {
        case WordType::Colon: {
            auto* def = static_cast<PColonChild*>(word);
            if (def->code.empty()) throw ForthException(-27, word->name());
            pushFrame(ip);
            ip = def->code.data();
            return;
        }
        case WordType::Primitive:
            pushFrame(ip);
            ip = static_cast<PPrimitive*>(word)->thunk();
            return;
        case WordType::Does: {
            auto* child = static_cast<PDoesChild*>(word);
            push(Cell::dataAddress(child->memory, 0));
            if (child->doesDefinition) {
                pushFrame(ip);
                ip = child->doesDefinition->code.data() + child->doesOffset;
            }
            return;
        }
        case WordType::Constant:
            push(static_cast<PConstantChild*>(word)->value);
            return;
        case WordType::Value:
            push(static_cast<PValueChild*>(word)->memory.cell());
            return;
        default:
            word->execute(*this);
            return;
    }
}

// Each call raises runLevel_ for its duration, and the guard lowers it again on any exit. When
// handleThrow accepts a throw, ip points past the matching CATCH and the loop re-enters runLoop;
// otherwise the exception goes to the outer run or to interpret.
void ForthInterpreter::run(const Instr* code) {
    const int level = ++runLevel_;
    struct LevelGuard {
        int& level;
        ~LevelGuard() { --level; }
    } guard{runLevel_};
    pushFrame(nullptr);
    const Instr* ip = code;
    for (;;) {
        try {
            runLoop(ip, level);
            return;
        } catch (const ForthException& e) {
            if (!handleThrow(e.code(), e.message(), level, ip)) throw;
        }
    }
}

// Only the newest CATCH frame opened at this run level can catch. The depths saved by catchStart
// are restored, clearing the cells above them, then the throw code is pushed and execution resumes
// after CATCH. dataDepth was saved after the token was popped, so the direct push always has room.
// With depth 3 saved, a word that pushed five cells and threw -10 leaves depth 4 with -10 on top.
bool ForthInterpreter::handleThrow(int32_t code, const std::string&, int level, const Instr*& ip) {
    if (exceptionFrames_.empty() || exceptionFrames_.back().runLevel != level) return false;
    ExceptionFrame frame = exceptionFrames_.back();
    exceptionFrames_.pop_back();
    errorLocation_.clear();
    while (dsp_ > frame.dataDepth) ds_[--dsp_] = Cell();
    dsp_ = frame.dataDepth;
    rsp_ = frame.returnDepth;
    frames_.resize(frame.frames);
    loops_.resize(frame.loops);
    while (localsTop_ > frame.locals) locals_[--localsTop_] = Cell();
    if (sources_.size() > frame.sources) sources_.resize(frame.sources);
    ds_[dsp_++] = Cell::integer(code);
    ip = frame.resume;
    return true;
}

// Pops the execution token, saves the current depths with the instruction after CATCH as the
// resume point, and throws -53 past kMaxExceptionFrames. The word is entered with catchEnd_ as its
// return address; a word that needs no frame returns at once, so ip moves straight to CatchEnd.
void ForthInterpreter::catchStart(const Instr*& ip, int level) {
    Cell xt = pop();
    pcode* word = xt.asCode();
    if (exceptionFrames_.size() >= kMaxExceptionFrames) throw ForthException(-53);
    exceptionFrames_.push_back(
        ExceptionFrame{dsp_, rsp_, frames_.size(), loops_.size(), localsTop_, sources_.size(), ip, level});
    const Instr* next = catchEnd_;
    callWord(word, next);
    ip = next;
}

Cell ForthInterpreter::fetchAt(const Cell& address) {
    return address.memory()->fetch(address.index());
}

void ForthInterpreter::storeAt(const Cell& address, Cell value) {
    address.memory()->storeSlot(address.index()) = std::move(value);
}

// Takes the source, destination and count. A count of zero or less does nothing. Probing both ends
// of both ranges first makes an out-of-range MOVE throw before any cell is written. When the
// destination lies after the source in the same memory, the copy runs backwards: moving 3 cells
// from index 0 to 1 writes 3, 2, 1, so source cells are read before they are overwritten.
void ForthInterpreter::doMove() {
    int64_t count = popInteger();
    Cell destination = pop();
    Cell from = pop();
    if (count <= 0) return;
    PMemory* src = from.memory();
    PMemory* dst = destination.memory();
    if (count > int64_t(src->allotted())) throw ForthException(-9, "cell fetch outside allotted region");
    int64_t s = from.index(), d = destination.index();
    // Check both whole ranges first so a failing MOVE changes nothing.
    src->fetch(s);
    src->fetch(s + count - 1);
    dst->storeSlot(d);
    dst->storeSlot(d + count - 1);
    // Both ranges are inside their objects, whose cells are contiguous.
    const Cell* in = &src->fetch(s);
    Cell* out = &dst->storeSlot(d);
    if (src == dst && d > s)
        std::copy_backward(in, in + count, out + count);
    else
        std::copy(in, in + count, out);
}

// Right-aligns the display text in a field whose width is capped at 4096; longer text is printed
// in full. 42 with width 5 prints "   42".
void ForthInterpreter::doDotR() {
    int64_t width = popInteger();
    std::string text = pop().display();
    if (width > 4096) width = 4096;
    if (int64_t(text.size()) < width) type(std::string(size_t(width) - text.size(), ' '));
    type(text);
}

void ForthInterpreter::doToNumber() {
    // ( ud str -- ud' rest u ) or ( ud addr u -- ud' addr' u' ): accumulates
    // decimal digits into the unsigned double ud (low cell below, high cell on top).
    using Double = unsigned __int128;
    // The 128-bit arithmetic is unsigned, so values beyond it wrap.
    auto accumulate = [](Double value, int64_t digit) { return value * 10 + Double(uint64_t(digit)); };
    // In the string form, leading decimal digits are consumed and the rest is pushed with its
    // length: ud 0 with "12ab" gives 12, "ab", 2. The address form stops at the first cell that is
    // not an integer digit and pushes the advanced address and the remaining count.
    if (dsp_ > 0 && ds_[dsp_ - 1].isString()) {
        std::string text = pop().asString();
        Double value = popUnsignedDouble();
        size_t i = 0;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            value = accumulate(value, text[i++] - '0');
        pushUnsignedDouble(value);
        push(Cell::string(text.substr(i)));
        push(Cell::integer(int64_t(text.size() - i)));
        return;
    }
    int64_t length = popInteger();
    Cell address = pop();
    Double value = popUnsignedDouble();
    PMemory* memory = address.memory();
    int64_t index = address.index();
    while (length > 0) {
        const Cell& c = memory->fetch(index);
        if (!c.isInteger() || c.rawInteger() < '0' || c.rawInteger() > '9') break;
        value = accumulate(value, c.rawInteger() - '0');
        ++index;
        --length;
    }
    pushUnsignedDouble(value);
    push(Cell::dataAddress(memory, int32_t(index)));
    push(Cell::integer(length));
}

// The high cell is on top, so it is popped first; the value is high * 2^64 + low.
unsigned __int128 ForthInterpreter::popUnsignedDouble() {
    uint64_t high = uint64_t(popInteger());
    uint64_t low = uint64_t(popInteger());
    return (static_cast<unsigned __int128>(high) << 64) | low;
}

// Pushes low first and high last, the order popUnsignedDouble expects: 2^64 + 5 pushes 5, then 1.
void ForthInterpreter::pushUnsignedDouble(unsigned __int128 value) {
    push(Cell::integer(wrap(uint64_t(value))));
    push(Cell::integer(wrap(uint64_t(value >> 64))));
}

// A string cell is left in place with its length pushed. An address is read as a counted string:
// its first cell is the count, and the address moves one cell on. A count of 3 at index 4 gives
// index 5 and 3.
void ForthInterpreter::doCount() {
    Cell top = pop();
    if (top.isString()) {
        int64_t length = int64_t(top.asString().size());
        push(std::move(top));
        push(Cell::integer(length));
        return;
    }
    Cell length = fetchAt(top);
    top.moveIndex(1);
    push(std::move(top));
    push(std::move(length));
}

}  // namespace orrin::forth
