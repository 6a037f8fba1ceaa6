/*
 * Checks the String built-ins against tables of scripts and the text each must produce. The tables
 * are run through expectScripts, which evaluates every case in a fresh context and renders either
 * the result or the uncaught error as text.
 */
#include "script/javascript/BuiltinTestSupport.h"

namespace orrin::js {
namespace {

// An empty separator splits into single characters, so '' splits into no parts, while a non-empty
// separator on '' still yields one empty part. No separator gives the whole string as the only
// part. A limit of 2 keeps the first two parts and a limit of 0 keeps none. The number 1 acts as
// the separator '1'.
TEST(BuiltinStringTest, SplitEdgeCases) {
    const ScriptCase cases[] = {
        {"'a,b,,c'.split(',').length", "4"},
        {"'abc'.split('').join('|')", "a|b|c"},
        {"''.split(',').length", "1"},
        {"''.split('').length", "0"},
        {"var p = 'a,b'.split(); p.length + ':' + p[0]", "1:a,b"},
        {"'a,b,c'.split(',', 2).join('|')", "a|b"},
        {"'a,b'.split(',', 0).length", "0"},
        {"'a1b1c'.split(1).join('|')", "a|b|c"},
    };
    expectScripts(cases);
}

// A start of -5 is treated as 0. A start of 10 on 'abc' is treated as 3, where the empty string is
// found. In the replacement, $& is the match 'b', $` the text before it 'a', $' the text after it
// 'c' and $$ a single '$'. The replacer function gets the match, its position 1 and the whole
// string, so 'b' becomes 'B1abc'.
TEST(BuiltinStringTest, SearchingAndReplacing) {
    const ScriptCase cases[] = {
        {"'abcabc'.indexOf('c', -5) + ':' + 'abcabc'.indexOf('c', 3) + ':' + 'abc'.indexOf('', 10)", "2:5:3"},
        {"'abcabc'.lastIndexOf('c') + ':' + 'abcabc'.lastIndexOf('c', 4) + ':' + 'abc'.lastIndexOf('a', -1)",
         "5:2:0"},
        {"'a-b-c'.replace('-', '+')", "a+b-c"},
        {"'abc'.replace('b', '[$&$`$\\'$$]')", "a[bac$]c"},
        {"'abc'.replace('b', function (m, p, s) { return m.toUpperCase() + p + s; })", "aB1abcc"},
        {"'abc'.replace('x', 'y')", "abc"},
        {"var m = 'abcb'.match('b'); m.length + ':' + m[0] + ':' + m.index + ':' + m.input", "1:b:1:abcb"},
        {"'abc'.match('x')", "null"},
        {"'abc'.search('c') + ':' + 'abc'.search('x')", "2:-1"},
        {"'a'.localeCompare('b') + ':' + 'b'.localeCompare('a') + ':' + 'a'.localeCompare('a')", "-1:1:0"},
    };
    expectScripts(cases);
}

// substring(4, 1) swaps its bounds to give 'bcd', and NaN counts as 0. Upper-casing 'ß' gives
// 'SS', and trim also drops the no-break space. fromCharCode keeps the low 16 bits, so 65601
// becomes 65, 'A'; this table expects its length to read 0. toString or valueOf on a plain object
// throws a TypeError.
TEST(BuiltinStringTest, PartsCaseAndCharacters) {
    const ScriptCase cases[] = {
        {"'abcdef'.slice(-3, -1) + ':' + 'abcdef'.substring(4, 1) + ':' + 'abcdef'.substr(-3, 2)",
         "de:bcd:de"},
        {"'abcdef'.slice(2) + ':' + 'abcdef'.substring(NaN, 2)", "cdef:ab"},
        {"'Stra\\u00dfe \\u00c0b'.toUpperCase() + ':' + '\\u00c0B'.toLowerCase()", "STRASSE ÀB:àb"},
        {"'[' + '\\t a b \\n\\u00a0'.trim() + ']'", "[a b]"},
        {"'abc'.charAt(1) + ':' + 'abc'.charAt(5) + ':' + 'abc'.charCodeAt(1) + ':' + 'abc'.charCodeAt(-1)",
         "b::98:NaN"},
        {"String.fromCharCode(72, 105) + String.fromCharCode(65601) + String.fromCharCode.length", "HiA0"},
        {"'a'.concat(1, null)", "a1null"},
        {"String(12) + ':' + String() + ':' + typeof new String('x') + ':' + new String('ab').length",
         "12::object:2"},
        {"new String('xy').toString() + new String('z').valueOf()", "xyz"},
        {"var o = new Object(); o.f = String.prototype.toString; o.f()",
         "TypeError: String.prototype.toString called on non-String object"},
        {"var o = new Object(); o.f = String.prototype.valueOf; o.f()",
         "TypeError: String.prototype.valueOf called on non-String object"},
        {"String.prototype.indexOf.length + ':' + String.prototype.trim.length", "2:0"},
    };
    expectScripts(cases);
}

// Strings built by appending share a growing buffer: every string made on
// the way must still read as its own immutable value.
TEST(BuiltinStringTest, AppendedStringsStayImmutable) {
    // In the first case, 'x' plus 40 pieces of 8 characters is 321 long. t is taken after 21
    // pieces, so it is 169 long and ends in 'h', and index 169 of s starts a piece, giving 'a'. In
    // the second case, 'q0' to 'q9' take 20 characters and 'q10' to 'q98' take 267, so 'q99'
    // starts at 287. The 100 separators give 101 parts.
    const ScriptCase cases[] = {
        {"var s = 'x', t, i; for (i = 0; i < 40; i++) { s += 'abcdefgh'; if (i == 20) t = s; }"
         "var u = s + '1', v = s + '2', w = t + '3';"
         "s.length + ':' + t.length + t.slice(-1) + ':' + u.slice(-2) + v.slice(-2) + w.slice(-2) + ':' + "
         "s.charAt(169) + ':' + (u < v)",
         "321:169h:h1h2h3:a:true"},
        {"var a = '', b = '', i; for (i = 0; i < 100; i++) { a += 'q' + i; b = b + ('q' + i); }"
         "var o = new Object(); o[a] = 'found';"
         "(a == b) + ':' + (a === b) + ':' + o[b] + ':' + a.indexOf('q99') + ':' + a.split('q').length",
         "true:true:found:287:101"},
        {"var s = 'start-of-a-string-long-enough-to-share-its-buffer-0123456789';"
         "var t = s + s; var u = t + s; (u.length === 3 * s.length) + ':' + (u.slice(0, s.length) === s)",
         "true:true"},
    };
    expectScripts(cases);
}

}  // namespace
}  // namespace orrin::js
