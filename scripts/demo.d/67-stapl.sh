#!/bin/sh
# STAPL: a JTAG program lists its actions, reads the IDCODE of the second
# device of a simulated two-device chain, then programs and verifies words
# in the first device's memory.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}"
dir="$DEMO_DIR/stapl"
mkdir -p "$dir"
cd "$dir"

cat > board.stp <<'STP'
NOTE "DESIGN" "two-device demo chain";
ACTION READ_ID "Read the IDCODE of device 1" = READ_ID;
ACTION PROGRAM "Program and verify four words" = PROGRAM, VERIFY RECOMMENDED;
DATA IMAGE;
  INTEGER WORDS[4] = 1234567, -1, 0, 42;
ENDDATA;
PROCEDURE READ_ID;
  BOOLEAN ID[32];
  PREIR 4;                 ' device 0 (nearest TDO) stays in BYPASS
  IRSCAN 5, #00010;        ' IDCODE
  PREDR 1;
  DRSCAN 32, $00000000, CAPTURE ID[];
  EXPORT "IDCODE", ID[];
ENDPROC;
PROCEDURE ADDRESS_ZERO;
  POSTIR 5, #11111;        ' device 1 in BYPASS from here on
  POSTDR 1;
  IRSCAN 4, $A;
  DRSCAN 32, $00000000;
ENDPROC;
PROCEDURE PROGRAM USES IMAGE, ADDRESS_ZERO;
  INTEGER I;
  BOOLEAN W[32];
  CALL ADDRESS_ZERO;
  IRSCAN 4, $B;
  FOR I = 0 TO 3;
    W[31..0] = WORDS[I];
    DRSCAN 32, W[];
  NEXT I;
  PRINT "programmed 4 words";
ENDPROC;
PROCEDURE VERIFY USES IMAGE, ADDRESS_ZERO;
  INTEGER I;
  BOOLEAN W[32];
  BOOLEAN GOOD;
  CALL ADDRESS_ZERO;
  IRSCAN 4, $C;
  FOR I = 0 TO 3;
    W[31..0] = WORDS[I];
    DRSCAN 32, $00000000, COMPARE W[], $FFFFFFFF, GOOD;
    IF !GOOD THEN EXIT 11;
  NEXT I;
  PRINT "verified";
ENDPROC;
STP
chain='jtag-sim:memory=4K;idcode=0x12345678,irlen=5'
echo "\$ orrin stapl board.stp --list"
"$ORRIN" stapl board.stp --list 2>/dev/null
echo "\$ orrin stapl board.stp --action READ_ID --target '$chain'"
"$ORRIN" stapl board.stp --action READ_ID --target "$chain"
echo "\$ orrin stapl board.stp --action PROGRAM --target '$chain'"
"$ORRIN" stapl board.stp --action PROGRAM --target "$chain"
