// Loops, labels, switch and for-in.
function classify(x) {
    switch (x) {
    case 0: return "zero";
    case 1:
    case 2: return "small";
    default: return "other";
    }
}
var sum = 0;
outer: for (var i = 0; i < 5; i++) {
    var j = 0;
    while (true) {
        if (j > i) continue outer;
        if (i == 4) break outer;
        j++;
    }
}
do { sum-- } while (sum > 0 && !done)
for (var k in this) sum++;
