#!/bin/sh
# The JavaScript compiler: a small script and the byte code it compiles to.
set -eu
mkdir -p "$DEMO_DIR"
cat > "$DEMO_DIR/blink.js" <<'JS'
// Toggle a GPIO bit a few times through a target object.
function blink(target, times) {
    var odr = 0x48000014, i;
    for (i = 0; i < times; i++) {
        target.pokeUint32(odr, target.peekUint32(odr) ^ (1 << 5));
    }
    return i;
}
try {
    WScript.Echo("toggled " + blink(TargetInterface, 3) + " times");
} catch (e) {
    WScript.Echo("no target: " + e.message);
}
JS
echo "\$ orrin script --disassemble blink.js"
(cd "$DEMO_DIR" && "$ORRIN" script --disassemble blink.js)
