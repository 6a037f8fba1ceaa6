// Token codes of the JavaScript scanner. Tokens and tree nodes share one
// integer space: codes below 128 are the single character of that code, the
// rest are multi-character operators, literals, keywords and node kinds that
// only the parser creates.
#pragma once

#include <string>

namespace orrin::js {

namespace tok {
inline constexpr int EndOfInput = 128;
inline constexpr int AndAssign = 129;
inline constexpr int OrAssign = 130;
inline constexpr int XorAssign = 131;
inline constexpr int ShlAssign = 132;
inline constexpr int ShrAssign = 133;
inline constexpr int UShrAssign = 134;
inline constexpr int AddAssign = 135;
inline constexpr int SubAssign = 136;
inline constexpr int MulAssign = 137;
inline constexpr int DivAssign = 138;
inline constexpr int ModAssign = 139;
inline constexpr int LogOr = 140;
inline constexpr int LogAnd = 141;
inline constexpr int StrictEq = 142;
inline constexpr int StrictNe = 143;
inline constexpr int Eq = 144;
inline constexpr int Ne = 145;
inline constexpr int Le = 146;
inline constexpr int Ge = 147;
inline constexpr int Shl = 148;
inline constexpr int Shr = 149;
inline constexpr int UShr = 150;
inline constexpr int PreInc = 151;
inline constexpr int PreDec = 152;
inline constexpr int Number = 153;
inline constexpr int Int0 = 154;
inline constexpr int Int1 = 155;
inline constexpr int Int2 = 156;
inline constexpr int Int3 = 157;
inline constexpr int Identifier = 159;
inline constexpr int String = 161;
inline constexpr int This = 162;
inline constexpr int Typeof = 163;
inline constexpr int Delete = 164;
inline constexpr int Void = 165;
inline constexpr int While = 166;
inline constexpr int For = 167;
inline constexpr int Break = 168;
inline constexpr int Continue = 169;
inline constexpr int With = 170;
inline constexpr int Return = 171;
inline constexpr int Function = 172;
inline constexpr int Var = 173;
inline constexpr int If = 174;
inline constexpr int Else = 175;
inline constexpr int In = 176;
inline constexpr int New = 177;
inline constexpr int Case = 178;
inline constexpr int Default = 179;
inline constexpr int Switch = 180;
inline constexpr int True = 181;
inline constexpr int False = 182;
inline constexpr int Null = 183;
inline constexpr int LineMark = 184;
inline constexpr int ColumnMark = 185;
inline constexpr int PostInc = 186;
inline constexpr int PostDec = 187;
inline constexpr int Negate = 188;
inline constexpr int Plus = 189;
inline constexpr int Call = 190;
inline constexpr int NewCall = 191;
inline constexpr int ForIn = 192;
inline constexpr int ForVar = 193;
inline constexpr int ForVarIn = 194;
inline constexpr int ArrayInit = 195;
inline constexpr int ObjectInit = 196;
inline constexpr int Catch = 199;
inline constexpr int Class = 200;
inline constexpr int Const = 201;
inline constexpr int Debugger = 202;
inline constexpr int Do = 203;
inline constexpr int Enum = 204;
inline constexpr int Export = 205;
inline constexpr int Extends = 206;
inline constexpr int Finally = 207;
inline constexpr int Import = 208;
inline constexpr int Super = 209;
inline constexpr int Throw = 210;
inline constexpr int Try = 211;
inline constexpr int TryCatch = 212;
inline constexpr int TryFinally = 213;
inline constexpr int TryCatchFinally = 214;
}  // namespace tok

// The text of a token or node code as it appears in messages.
std::string tokenText(int code);

// True for the reserved words that scan as keywords but may not be used as
// names (and have no statement of their own).
bool isReservedWord(int code);

}  // namespace orrin::js
