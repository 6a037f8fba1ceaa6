#!/bin/sh
# `orrin xmlpp` from a user's side: a template with an include, a loop and
# conditions is expanded with macros from the command line; problems go to
# standard error with exit status 1 while the rest is still printed.
set -eu
: "${ORRIN:?}" "${WORK_DIR:?}"
rm -rf "$WORK_DIR"
mkdir -p "$WORK_DIR/parts"
cd "$WORK_DIR"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cat >parts/uart.xml <<'XML'
<envelope>
  <register name="$(Name)_CR" offset="0x00"/>
  <register name="$(Name)_DR" offset="0x04"/>
</envelope>
XML
cat >device.xml <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<device name="$(Device)">
  <for index="n" start="0" end="$(Uarts)" incr="1" mul="0x400" add="0x40011000">
    <peripheral name="UART$(n)" base="$(n_ap_hex)">
      <include filename="parts/uart.xml" macros="Name=UART$(n)"/>
    </peripheral>
  </for>
  <if Package="LQFP64,LQFP100"><pins count="64"/></if>
  <ifnot Package="LQFP64,LQFP100"><pins count="32"/></ifnot>
  <define name="Flash" hex_expression="128 * 1024"/>
  <memory size="$(Flash)"/>
</device>
XML

"$ORRIN" xmlpp device.xml -D Device=demo -D Uarts=2 --define Package=LQFP64 --expand-attributes >out.xml 2>err.txt ||
    fail "xmlpp failed: $(cat err.txt)"
[ ! -s err.txt ] || fail "unexpected messages: $(cat err.txt)"
for want in '<device name="demo">' '<peripheral name="UART1" base="0x40011400">' \
    '<register name="UART1_DR" offset="0x04" />' '<pins count="64" />' '<memory size="0x20000" />'; do
    grep -qF "$want" out.xml || fail "missing $want in: $(cat out.xml)"
done
[ "$(grep -c '<register ' out.xml)" = 4 ] || fail "expected 4 registers: $(cat out.xml)"
# The output is itself well-formed XML without directives left.
xmllint --noout out.xml || fail "output is not well-formed"
! grep -qE '<(for|if|ifnot|include|define) ' out.xml || fail "directives left in output"

# Without --expand-attributes the macros stay as written.
"$ORRIN" xmlpp device.xml -D Uarts=1 >raw.xml
grep -qF '<device name="$(Device)">' raw.xml || fail "attributes were expanded without --expand-attributes"

# A broken include is reported, the rest is printed, exit status 1.
printf '<part><x></part>\n' >parts/broken.xml
printf '<t><include filename="parts/broken.xml"/><kept/></t>\n' >broken.xml
status=0
"$ORRIN" xmlpp broken.xml >out2.xml 2>err2.txt || status=$?
[ "$status" = 1 ] || fail "expected exit 1, got $status"
grep -qF 'XmlPP::processConditionals(): error "tagName mismatch" in include file' err2.txt || fail "message: $(cat err2.txt)"
grep -qF '<kept' out2.xml || fail "processing stopped at the error"

status=0
"$ORRIN" xmlpp device.xml --define =x 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "bad --define accepted"
echo "xmlpp: ok"
