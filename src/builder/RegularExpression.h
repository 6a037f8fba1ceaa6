// A compiled PCRE2 pattern (8-bit, JIT where available) with capture access.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orrin {

class RegularExpression {
public:
    // Throws HException "invalid regular expression <pattern>: <reason>".
    explicit RegularExpression(const std::string& pattern, bool anchored = false);
    ~RegularExpression();
    RegularExpression(RegularExpression&&) noexcept;
    RegularExpression& operator=(RegularExpression&&) noexcept;

    // Matches anywhere in `subject` (at its start only when anchored); on a
    // match `captures` holds group 0 and every group (empty when unset).
    bool match(std::string_view subject, std::vector<std::string_view>& captures) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

}  // namespace orrin
