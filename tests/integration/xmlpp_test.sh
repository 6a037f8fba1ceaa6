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
# Runaway templates stop with one clear error, exit status 1 and no output.
# Forty defines that each double the last (1.6 KB of template):
{
    printf '<t><define name="m0" value="0123456789abcdef"/>'
    i=1
    while [ $i -le 40 ]; do
        printf '<define name="m%d" value="$(m%d)$(m%d)"/>' $i $((i - 1)) $((i - 1))
        i=$((i + 1))
    done
    printf '<x v="$(m40)"/></t>\n'
} >doubling.xml
status=0
"$ORRIN" xmlpp doubling.xml --expand-attributes >out3.xml 2>err3.txt || status=$?
[ "$status" = 1 ] || fail "doubling: expected exit 1, got $status"
[ "$(cat err3.txt)" = 'orrin: xmlpp: XmlPP::processConditionals(): macro expansion of "$(m20)$(m20)" exceeds the limit of 16 MiB' ] ||
    fail "doubling: $(head -c 300 err3.txt)"
[ ! -s out3.xml ] || fail "doubling: output printed"

# Copies of a large attribute count by their bytes (here against a lowered limit).
printf '<t><for index="i" start="0" end="20000"><x v="$(Big)"/></for></t>\n' >copies.xml
status=0
"$ORRIN" xmlpp copies.xml --expand-attributes -D "Big=$(head -c 65536 /dev/zero | tr '\0' b)" --output-limit 1M \
    >out4.xml 2>err4.txt || status=$?
[ "$status" = 1 ] || fail "copies: expected exit 1, got $status"
[ "$(cat err4.txt)" = 'orrin: xmlpp: XmlPP::processConditionals(): template expands to more than 1 MiB' ] ||
    fail "copies: $(cat err4.txt)"

# A file that includes itself twice: each include is refused once, not 2^64 times.
printf '<loop><include filename="self.xml"/><include filename="self.xml"/></loop>\n' >self.xml
status=0
"$ORRIN" xmlpp self.xml >out5.xml 2>err5.txt || status=$?
[ "$status" = 1 ] || fail "self include: expected exit 1, got $status"
[ "$(grep -c 'self.xml includes itself$' err5.txt)" = 2 ] && [ "$(wc -l <err5.txt)" = 2 ] ||
    fail "self include: $(head -c 600 err5.txt)"
grep -qxF '<loop/>' out5.xml || fail "self include output: $(cat out5.xml)"

# The elements of included files count: 4 KB of elements included 2,000 times.
{
    printf '<many>'
    i=0
    while [ $i -lt 1000 ]; do printf '<a/>'; i=$((i + 1)); done
    printf '</many>\n'
} >many.xml
printf '<t><for index="i" start="0" end="2000"><include filename="many.xml"/></for></t>\n' >includes.xml
status=0
"$ORRIN" xmlpp includes.xml >out7.xml 2>err7.txt || status=$?
[ "$status" = 1 ] && [ ! -s out7.xml ] || fail "many includes: exit $status"
[ "$(cat err7.txt)" = 'orrin: xmlpp: XmlPP::processConditionals(): template expands to more than 1000000 nodes' ] ||
    fail "many includes: $(head -c 300 err7.txt)"

# A template that cannot be opened is named with the system's reason.
status=0
"$ORRIN" xmlpp missing.xml >out6.xml 2>err6.txt || status=$?
[ "$status" = 1 ] && [ ! -s out6.xml ] || fail "missing template: exit $status"
[ "$(cat err6.txt)" = 'orrin: xmlpp: cannot open missing.xml: No such file or directory' ] ||
    fail "missing template: $(cat err6.txt)"

echo "xmlpp: ok"
