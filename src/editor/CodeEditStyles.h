// Style numbers of styled text and the codes that carry them.
//
// Styled text is a 0-terminated sequence of 16-bit code units. A style change
// is kStyleChange (a non-character that never occurs in documents) followed by
// the style number; every unit after it, up to the next change, has that
// style. kMisspelledStart/kMisspelledEnd take the place of a style number to
// bracket a word the spelling checker rejects; they do not change the style.
#pragma once

namespace orrin {

namespace style {
constexpr int Text = 0;
constexpr int Literal = 1;
constexpr int Comment = 2;
constexpr int Keyword = 3;
constexpr int Disassembly = 4;
constexpr int XMLMarkup = 5;
constexpr int Preprocessor = 6;
constexpr int Operator = 7;
constexpr int Register = 8;
constexpr int Function = 9;
constexpr int Fixme = 10;
constexpr int Attention = 11;
constexpr int Lint = 12;
constexpr int DocKeyword = 13;
constexpr int DocArgument = 14;
constexpr int DocCode = 15;
constexpr int XMLAttribute = 16;
constexpr int Count = 17;
}  // namespace style

constexpr char16_t kStyleChange = 0xFDD0;
constexpr char16_t kMisspelledStart = 286;
constexpr char16_t kMisspelledEnd = 287;

// The colour-scheme name of a style ("Text", "Literal", ...); "" when out of range.
const char* codeEditStyleName(int style);

}  // namespace orrin
