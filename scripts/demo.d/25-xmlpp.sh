#!/bin/sh
# XML templates: a device description generated from one loop, one include
# and a condition, with the macros given on the command line.
set -eu
: "${ORRIN:?}" "${DEMO_DIR:?}"
dir="$DEMO_DIR/xmlpp"
mkdir -p "$dir"
cat >"$dir/timer.xml" <<'XML'
<envelope>
  <register name="TIM$(t)_CR1" offset="$(t_ap_hex)"/>
  <define name="Cnt" hex_expression="$(t_ap) + 0x24"/>
  <register name="TIM$(t)_CNT" offset="$(Cnt)"/>
</envelope>
XML
cat >"$dir/device.xml" <<'XML'
<device name="$(Device)">
  <for index="t" start="1" end="$(Timers) + 1" incr="1" mul="0x400" add="0x40000000">
    <peripheral name="TIM$(t)" letter="$(t_alpha)">
      <include filename="timer.xml" expand_macros=""/>
    </peripheral>
  </for>
  <if Package="LQFP100,LQFP144"><ports count="5"/></if>
  <define name="RamSize" hex_expression="20 * 1024"/>
  <memory name="SRAM" size="$(RamSize)"/>
</device>
XML
echo "\$ orrin xmlpp device.xml -D Device=demo-m4 -D Timers=3 -D Package=LQFP100 --expand-attributes"
"$ORRIN" xmlpp "$dir/device.xml" -D Device=demo-m4 -D Timers=3 -D Package=LQFP100 --expand-attributes
