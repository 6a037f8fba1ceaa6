// Wraps one PCRE2 8-bit pattern. The constructor compiles it, tries to JIT-compile it, and creates
// match data sized for the pattern's groups, all held in a Compiled struct that frees them in its
// destructor. match runs the pattern and turns the ovector's offset pairs into views into the
// subject, so the captures are valid only while the subject's storage lives. The move operations
// and destructor are defaulted here, where Compiled is a complete type.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "builder/RegularExpression.h"

#include "base/HException.h"

#include <pcre2.h>

namespace orrin {

struct RegularExpression::Compiled {
    pcre2_code* code = nullptr;
    pcre2_match_data* matchData = nullptr;
    ~Compiled() {
        if (matchData) pcre2_match_data_free(matchData);
        if (code) pcre2_code_free(code);
    }
};

RegularExpression::RegularExpression(const std::string& pattern, bool anchored)
    : compiled_(std::make_unique<Compiled>()) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_ANCHORED is set at compile time, so every match of an anchored expression must start
    // at offset 0 of the subject.
    uint32_t options = anchored ? PCRE2_ANCHORED : 0;
    compiled_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                    &error, &offset, nullptr);
    if (!compiled_->code) {
        PCRE2_UCHAR reason[256];
        // pcre2_get_error_message truncates the text to fit the 256-unit buffer and terminates it,
        // so it can be appended as a C string.
        pcre2_get_error_message(error, reason, sizeof reason);
        throw HException("invalid regular expression " + pattern + ": " + reinterpret_cast<char*>(reason));
    }
    pcre2_jit_compile(compiled_->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter on failure
    // Match data created from the pattern holds one offset pair per group plus group 0, so a
    // successful match never returns 0 for "ovector too small".
    compiled_->matchData = pcre2_match_data_create_from_pattern(compiled_->code, nullptr);
}

RegularExpression::~RegularExpression() = default;
RegularExpression::RegularExpression(RegularExpression&&) noexcept = default;
RegularExpression& RegularExpression::operator=(RegularExpression&&) noexcept = default;

bool RegularExpression::match(std::string_view subject, std::vector<std::string_view>& captures) const {
    // The match runs with start offset 0 and no match options. When JIT compilation succeeded,
    // PCRE2 uses the JIT code automatically.
    int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                         compiled_->matchData, nullptr);
    captures.clear();
    // Any negative code, whether no match or a match error, leaves `captures` empty and returns
    // false.
    if (rc < 0) return false;
    uint32_t groups = pcre2_get_ovector_count(compiled_->matchData);
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(compiled_->matchData);
    for (uint32_t i = 0; i < groups; ++i) {
        PCRE2_SIZE start = ovector[2 * i], end = ovector[2 * i + 1];
        // A group that did not take part in the match reports PCRE2_UNSET. An end before its start
        // can occur with patterns such as \K in a lookahead. Both become an empty view, so capture
        // indexes always line up with group numbers.
        if (start == PCRE2_UNSET || end < start) {
            captures.emplace_back();
        } else {
            captures.push_back(subject.substr(start, end - start));
        }
    }
    return true;
}

}  // namespace orrin
