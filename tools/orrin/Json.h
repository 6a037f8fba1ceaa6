// JSON documents of the `--json` options.
//
// Commands build a Json value and print it with printJson, which writes one
// compact document and a line feed. Members keep the order they were added
// in, so that a document reads like the text it replaces. Strings may hold
// any bytes: file names and target text that are not UTF-8 are mended when
// the document is printed (see printJson), never printed as broken JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace orrin::cli {

using Json = nlohmann::ordered_json;

// A value that may be missing: null when it is.
template <class T>
Json jsonOrNull(const std::optional<T>& maybe) {
    return maybe ? Json(*maybe) : Json(nullptr);
}

// `bytes` as UTF-8: well-formed sequences stay as they are, and every other
// byte becomes the character of the same number (0x80 becomes U+0080).
std::string validUtf8(std::string_view bytes);

// The text of `document`: one line, or indented by `indent` spaces a level
// (no line feed at the end). Strings and member names that are not UTF-8
// are first mended with validUtf8.
std::string jsonText(Json document, int indent = -1);

// Writes `document` as jsonText does, on one line followed by a line feed.
void printJson(std::ostream& out, Json document);

}  // namespace orrin::cli
