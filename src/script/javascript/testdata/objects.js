// Object and array initialisers, properties, new, delete, typeof.
function Point(x, y) { this.x = x; this.y = y; }
Point.prototype.norm = function () { return Math.sqrt(this.x * this.x + this.y * this.y); };
var p = new Point(3, 4), q = new Object;
var list = [1, , "two", p.norm()];
var o = { a: 1, "b c": [], 3: null };
o.a += 2; o["b c"].length = 0;
delete o.a;
var t = typeof o === "object" ? -1 : -0.5;
