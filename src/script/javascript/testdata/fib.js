// Recursion, a counting loop and a call with a string result.
function fib(n) {
    if (n < 2) return n;
    return fib(n - 1) + fib(n - 2);
}
var total = 0;
for (var i = 0; i < 10; i++) total += fib(i);
WScript.Echo("total " + total);
