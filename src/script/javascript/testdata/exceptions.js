// throw, catch and finally on every way out.
function risky(n) {
    try {
        if (n > 1) throw new Error("big");
        return n;
    } catch (e) {
        return e.message;
    } finally {
        cleanup();
    }
}
for (var i = 0; i < 3; i++) {
    try { risky(i); } finally { if (i == 2) break; }
}
