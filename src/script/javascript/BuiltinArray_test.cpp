/*
 * Checks the Array built-ins by running script snippets: each ScriptCase pairs a source with the
 * text its result should convert to, and a thrown error shows as its name and message. The cases
 * cover construction and string conversion, the stack, queue and copy methods, and sorting. They
 * also cover arrays whose length is near 4294967295 while holding few elements, where each method
 * must cost what is stored rather than what the length says. Several cases call the methods on
 * plain objects with a length property, so the methods are checked as generic over array-likes
 * too.
 */
#include "script/javascript/BuiltinTestSupport.h"

namespace orrin::js {
namespace {

// A single numeric argument is a length and must be a whole number from 0 to 4294967295, so -1 and
// 1.5 throw, while a single string such as '3' becomes the one element. null and undefined join as
// empty text, nested arrays join through their own toString, and join(undefined) falls back to the
// comma.
TEST(BuiltinArrayTest, ConstructorAndConversions) {
    const ScriptCase cases[] = {
        {"new Array(3).length", "3"},
        {"Array(2).length", "2"},
        {"new Array(1, 'x').join()", "1,x"},
        {"new Array('3').length", "1"},
        {"new Array(4294967295).length", "4294967295"},
        {"new Array(-1)", "RangeError: bad length in array constructor"},
        {"new Array(1.5)", "RangeError: bad length in array constructor"},
        {"[1, [2, 3], null, undefined, true].toString()", "1,2,3,,,true"},
        {"var o = new Object(); o.f = Array.prototype.toString; o.f()",
         "TypeError: Array.prototype.toString requires an array"},
        {"[1, 2, 3].join('-') + [1, 2].join(undefined)", "1-2-31,2"},
        {"var a = [1]; a.push(a); a.join()", "1,"},  // a cycle joins as empty
        {"Array.prototype.join.length + ':' + Array.prototype.slice.length + ':' + Array.length", "1:2:0"},
    };
    expectScripts(cases);
}

// push returns the new length, and pop on an empty array yields undefined. reverse keeps holes as
// holes: new Array(4) with elements at 0 and 2 ends with 3 at index 1, 1 at index 3, and nothing
// at 0. concat spreads only one level, so [[5, 6]] adds a single element, and the holes of its
// operands stay holes in the result, as at indexes 1 and 4 of a.concat(a).
TEST(BuiltinArrayTest, StackQueueAndCopyMethods) {
    const ScriptCase cases[] = {
        {"var a = []; a.push(1, 2, 3) + ':' + a.pop() + ':' + a.length", "3:3:2"},
        {"typeof [].pop()", "undefined"},
        {"var a = [1, 2, 3]; a.shift() + ':' + a + ':' + a.length", "1:2,3:2"},
        {"var o = new Object(); o.length = 1; o.push = Array.prototype.push; o.push('x') + o[1]", "2x"},
        {"var o = new Object(); o[0] = 'a'; o[1] = 'b'; o.length = 2;"
         "o.shift = Array.prototype.shift; o.pop = Array.prototype.pop; o.shift() + o.pop() + o.length",
         "ab0"},
        {"[1, 2, 3].reverse().join()", "3,2,1"},
        {"var a = new Array(4); a[0] = 1; a[2] = 3; a.reverse(); a.join() + ':' + (0 in a) + ':' + (1 in a)",
         ",3,,1:false:true"},
        // An inherited element counts as present when elements move.
        {"Array.prototype[0] = 'p'; var a = new Array(3); a[2] = 'c'; a.reverse(); a.join('')", "cp"},
        {"[1, 2, 3, 4].slice(1, -1).join() + ':' + [1, 2, 3].slice(-2) + ':' + [1, 2].slice(5).length",
         "2,3:2,3:0"},
        {"[1].concat([2, 3], 4, [[5, 6]]).length + ':' + [1].concat([2, 3], 4, [[5, 6]]).join('|')",
         "5:1|2|3|4|5,6"},
        {"var a = new Array(3); a[0] = 1; a[2] = 3; var b = a.concat(a); b.length + ':' + (1 in b) + ':' + "
         "(4 in b) + "
         "':' + (5 in b)",
         "6:false:false:true"},
    };
    expectScripts(cases);
}

// Without a comparator, elements compare by their string forms, so 10 sorts before 2. Defined
// values go first, then undefined, then holes: [3, undefined, 1, hole, 2] sorts to 1,2,3,undefined
// and leaves index 4 empty. The stable case expects every key 0 in insertion order, then the 1s,
// then the 2s. The random comparator case checks the sum 0+1+...+199 = 19900 to show no element is
// lost or doubled.
TEST(BuiltinArrayTest, SortWithAndWithoutComparator) {
    const ScriptCase cases[] = {
        {"[10, 9, 1, 2].sort().join()", "1,10,2,9"},
        {"[10, 9, 1, 2].sort(function (a, b) { return a - b; }).join()", "1,2,9,10"},
        {"var a = [3, undefined, 1, 0, 2]; delete a[3]; a.sort();"
         "a.join() + ':' + a.length + ':' + (3 in a) + ':' + (4 in a)",
         "1,2,3,,:5:true:false"},
        // Stable: equal keys keep their order.
        {"var a = [], i, s = ''; for (i = 0; i < 20; i++) { var o = new Object(); o.k = i % 3; o.i = i; "
         "a.push(o); }"
         "a.sort(function (x, y) { return x.k - y.k; }); for (i = 0; i < 20; i++) s += a[i].i + ' '; s",
         "0 3 6 9 12 15 18 1 4 7 10 13 16 19 2 5 8 11 14 17 "},
        // A comparator that throws leaves the array as it was.
        {"var a = [3, 1, 2], r; try { a.sort(function (x, y) { throw 'boom'; }); } catch (e) { r = e + ':' + "
         "a; } r",
         "boom:3,1,2"},
        // An inconsistent comparator still sorts the same elements.
        {"var a = [], i; for (i = 0; i < 200; i++) a.push(i);"
         "a.sort(function (x, y) { return Math.random() - 0.5; });"
         "var sum = 0; for (i = 0; i < a.length; i++) sum += a[i]; sum + ':' + a.length",
         "19900:200"},
        // Holes go last; a huge sparse array is sorted by what it holds.
        {"var a = []; a[4000000000] = 1; a[3] = 2; a[10] = undefined; a.sort();"
         "a.length + ':' + a[0] + ':' + a[1] + ':' + (2 in a) + ':' + (3 in a)",
         "4000000001:1:2:true:false"},
        {"[1].sort(5)", "TypeError: Array.prototype.sort argument is not a function"},
        {"var a = [2, 1]; a.sort() === a", "true"},
        {"var o = new Object(); o[0] = 'b'; o[1] = 'a'; o.length = 2; o.sort = Array.prototype.sort; "
         "o.sort();"
         "o[0] + o[1]",
         "ab"},
    };
    expectScripts(cases);
}

// `a.length = 4294967295` makes an array of almost nothing: the methods cost
// what it holds, or refuse before building gigabytes.
TEST(BuiltinArrayTest, HugeSparseArraysCostWhatTheyHold) {
    // With the comma separator, the 4294967294 commas alone are too long, so join refuses, while
    // with '' only held elements add text. Length 100000 holding 1, 2 and 3 at 0, 1 and 50000
    // joins to 99999 commas plus three digits, 100002 characters, with 3 at 50002. reverse sends
    // index i to length-1-i, so 0 lands at 4294967294 and the odd length's middle 2147483647
    // stays; shift moves each held element down one. An inherited element at 3 moves to 4294967291
    // like an own one, and a[3] still reads it from the prototype.
    const ScriptCase cases[] = {
        {"var a = [1]; a.length = 4294967295; a.join()", "RangeError: joined string too long"},
        {"var a = [1]; a.length = 4294967295; a.toString()", "RangeError: joined string too long"},
        {"var a = ['x']; a.length = 4294967295; a[4000000000] = 'y'; a.join('')", "xy"},
        {"var a = [1, 2]; a.length = 100000; a[50000] = 3; var s = a.join(); s.length + s.slice(0, 4) + "
         "s.slice(50000, 50003)",
         "1000021,2,,,3"},
        {"var a = [1, 2]; a.length = 4294967295; a.reverse();"
         "a[4294967294] + ':' + a[4294967293] + ':' + (0 in a) + ':' + a.length",
         "1:2:false:4294967295"},
        {"var a = []; a.length = 4294967295; a[4294967294] = 'z'; a[5] = 'q'; var f = a.shift();"
         "typeof f + ':' + a[4294967293] + ':' + a[4] + ':' + (4294967294 in a) + ':' + a.length",
         "undefined:z:q:false:4294967294"},
        {"var a = [1]; a.length = 4294967295; a[4294967294] = 2; var b = a.slice(1); b.length + ':' + "
         "b[4294967293] + ':' + (0 in b)",
         "4294967294:2:false"},
        {"var a = [1]; a.length = 4294967290; var b = a.concat([2], 3);"
         "b.length + ':' + b[0] + ':' + b[4294967290] + ':' + b[4294967291] + ':' + (1 in b)",
         "4294967292:1:2:3:false"},
        {"var a = []; a.length = 4294967295; a.concat([1])", "RangeError: bad length in array constructor"},
        // A hole still reads through the prototype chain.
        {"Array.prototype[3] = 'p'; var a = ['a']; a.length = 10000; a.join('')", "ap"},
        {"Array.prototype[3] = 'p'; var a = ['a']; a.length = 4294967295; a.join('')", "ap"},
        {"Array.prototype[3] = 'p'; var a = ['a']; a.length = 4294967295; a.reverse();"
         "a[4294967294] + a[4294967291] + a[3] + ':' + (0 in a)",
         "app:false"},
        // The middle element of an odd length stays.
        {"var a = ['a']; a.length = 4294967295; a[2147483647] = 'm'; a.reverse(); a[2147483647] + "
         "a[4294967294]",
         "ma"},
        // Array-like objects cost what they hold too.
        {"var o = new Object(); o.length = 4294967295; o[1] = 'b'; o[4000000000] = 'c';"
         "Array.prototype.join.call(o, '')",
         "bc"},
        {"var o = new Object(); o.length = 4294967295; o[0] = 'a'; o[2] = 'c'; o.x = 1;"
         "Array.prototype.reverse.call(o); o[4294967294] + o[4294967292] + (0 in o) + (2 in o) + o.x",
         "acfalsefalse1"},
        {"var o = new Object(); o.length = 4294967295; o[0] = 'a'; o[5] = 'f';"
         "Array.prototype.shift.call(o) + o[4] + (5 in o) + o.length",
         "affalse4294967294"},
        {"var o = new Object(); o.length = 4294967295; o[4294967290] = 'x';"
         "var b = Array.prototype.slice.call(o, 4294967289); b.length + b[1] + (0 in b)",
         "6xfalse"},
        {"var o = new Object(); o.length = 4294967295; o[7] = 'b'; o[4000000000] = 'a'; o[9] = undefined;"
         "Array.prototype.sort.call(o); o[0] + o[1] + (2 in o) + (7 in o) + (9 in o) + (4000000000 in o)",
         "abtruefalsefalsefalse"},
    };
    expectScripts(cases);
}

}  // namespace
}  // namespace orrin::js
