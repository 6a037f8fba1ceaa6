// Escaping text for HTML and XML documents.
#pragma once

#include <string>
#include <string_view>

namespace orrin {

// Which characters besides '&', '<' and '>' become references. The
// defaults suit element text and double-quoted attributes.
struct HtmlEscapes {
    bool quote = true;               // '"' as "&quot;"
    bool apostrophe = false;         // '\'' as "&#39;", for single-quoted attributes
    bool nonPrintableBytes = false;  // each byte outside ' '..'~' as "&#x..;"
};

void appendHtmlEscaped(std::string& out, std::string_view text, HtmlEscapes escapes = {});
std::string htmlEscaped(std::string_view text, HtmlEscapes escapes = {});

}  // namespace orrin
