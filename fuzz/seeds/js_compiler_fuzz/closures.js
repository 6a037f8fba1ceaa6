// Closures over arguments and locals, named function expressions.
function counter(start) {
    var count = start;
    function step(by) { count += by; return count; }
    return step;
}
var next = counter(10);
next(1);
var fact = function f(n) { return n <= 1 ? 1 : n * f(n - 1); };
var anon = function () { return this; };
