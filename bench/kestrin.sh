#!/usr/bin/env bash
# Benchmark: kestrin against GNU objdump on the same HEX files of seeded random words (512 KiB,
# 4 MiB and 16 MiB), each also with the map a user has beside it: the XC32 compiler's, 16384
# entries (sections of the usage report, symbols of the memory map). ROUNDS rounds run every
# command once in turn; each ratio is taken within a round (kestrin's time over the other's in
# that round) and shown as its median with its spread over the rounds, [lowest-highest], so that
# it travels between machines as times do not. kestrin is set against objdump (which reads no
# map: the same HEX file's time) and against the floor (reading the HEX file and writing the
# listing's bytes with cat); beside them its peak memory, the growth per 4x the words, the first
# pass on jumps to targets in the flash against jumps to crafted targets outside it, and the
# largest real program with an ELF listed with its ELF, -l and -n against the same run without,
# microMIPS and MIPS16e per byte and per listing line against MIPS32, and -f on HEX files alone.
# Every run writes a new file, and what the runs before it wrote is on disk before it begins.
#   bench/kestrin.sh [path/to/kestrin]      (default build/kestrin/kestrin; ROUNDS=7)
set -euo pipefail
export LC_ALL=C # a decimal point in the clock's readings
cd "$(dirname "$0")/.."
kestrin=$(realpath "${1:-build/kestrin/kestrin}")
objdump=mipsel-linux-gnu-objdump
rounds=${ROUNDS:-7}
command -v "$objdump" >/dev/null || { echo "$objdump is missing (binutils-mipsel-linux-gnu)"; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing (package time)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${CXX:-g++}" -std=c++17 -O2 -Wall -Wextra -o "$work/makehex" bench/makehex.cpp

outputOf() { # command
  case $1 in
  kestrin | kestrin-lines | kestrin-names | kestrin-follow) echo in.hex.s ;;
  objdump | objdump-micromips) echo objdump.s ;;
  floor) echo floor.s ;;
  esac
}
# Runs one command on a case's files, adding its wall time in seconds, to the microsecond, as a
# line of $work/<case>.<command>: line N is round N. Each writes a new file, as a first listing
# does: removing the one of the round before is not timed. The floor copies the listing that
# kestrin wrote in the same round. What the commands before wrote goes to disk first, untimed:
# no run pays for another's writeback (the 16 MiB listings are 166 MB each).
runOnce() { # case, command
  local dir=$work/$1 start
  rm -f "$dir/$(outputOf "$2")"
  sync
  start=$EPOCHREALTIME
  case $2 in
  kestrin) "$kestrin" "$dir/in.hex" >/dev/null ;;
  kestrin-lines) "$kestrin" -l "$dir/in.hex" >/dev/null ;;
  kestrin-names) "$kestrin" -n "$dir/in.hex" >/dev/null 2>&1 ;;
  kestrin-follow) "$kestrin" -f "$dir/in.hex" >/dev/null ;;
  objdump) "$objdump" -D -z -b ihex -m mips:isa32r2 -EL "$dir/in.hex" >"$dir/objdump.s" ;;
  objdump-micromips)
    "$objdump" -D -z -b binary -m mips:micromips -EL --adjust-vma=0x9d000000 "$dir/in.bin" \
      >"$dir/objdump.s"
    ;;
  floor) cat "$dir/in.hex" >/dev/null && cat "$dir/in.hex.s" >"$dir/floor.s" ;;
  esac
  awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", e - s }' >>"$work/$1.$2"
}
median() { sort -n "$work/$1" | awk '{ t[NR] = $1 } END { printf "%.4f", t[int((NR + 1) / 2)] }'; }
peakMiB() { # case
  /usr/bin/time -f %M -o "$work/rss" "$kestrin" "$work/$1/in.hex" >/dev/null
  awk '{ k = $1 } END { printf "%.1f", k / 1024 }' "$work/rss"
}
# The ratio of two commands' times round by round, each times `scale` (1 unless given):
# "median [lowest-highest]".
spread() { # times file, times file of the same rounds[, scale]
  paste "$work/$1" "$work/$2" | awk -v k="${3:-1}" '{ print $1 / $2 * k }' | sort -n |
    awk '{ r[NR] = $1 } END { printf "%.3f [%.3f-%.3f]", r[int((NR + 1) / 2)], r[1], r[NR] }'
}
# The growth from `small` to `large` seconds over `times` as many words, as it would be per 4x.
per4x() { awk -v s="$1" -v l="$2" -v n="$3" 'BEGIN { printf "%.2f", exp(log(l / s) * log(4) / log(n)) }'; }

newCase() { # case; the HEX file on standard input
  mkdir -p "$work/$1"
  cat >"$work/$1/in.hex"
}
sizes=(512KiB 4MiB 16MiB)
for size in "${sizes[@]}"; do
  case $size in
  *KiB) bytes=$((${size%KiB} * 1024)) ;;
  *MiB) bytes=$((${size%MiB} * 1024 * 1024)) ;;
  esac
  "$work/makehex" hex "$bytes" $((bytes / 1024)) | newCase "$size"
  newCase "$size-map" <"$work/$size/in.hex"
  "$work/makehex" xc32map "$bytes" 16384 $((bytes / 1024)) >"$work/$size-map/in.map"
done
# A microMIPS program: the 4 MiB case's bytes with a map of a PIC32MM build (the microMIPS
# libraries, input sections whose 16384 symbols have the instruction-set bit set), against
# objdump -m mips:micromips on the same bytes.
microMipsMap() { # bytes, symbols
  awk -v bytes="$1" -v symbols="$2" 'BEGIN {
    print "Linker script and memory map\n"
    print "LOAD c:/xc32/pic32mx/lib/micromips/libpic32.a"
    printf ".text           0x%08x %#10x\n", 2634022912, bytes
    step = int(bytes / symbols / 4) * 4
    for (i = 0; i < symbols; ++i) {
      if (i % 16 == 0)
        printf " .text          0x%08x %#10x build/f%d.o\n", 2634022912 + i * step, 16 * step, i
      printf "                0x%08x                f%d\n", 2634022912 + i * step + 1, i
    }
  }'
}
newCase micromips <"$work/4MiB/in.hex"
microMipsMap $((4 * 1024 * 1024)) 16384 >"$work/micromips/in.map"
# A MIPS16e program: the same map without its LOAD line of the microMIPS libraries, so that
# the odd symbols are MIPS16e functions.
newCase mips16 <"$work/4MiB/in.hex"
grep -v '^LOAD ' "$work/micromips/in.map" >"$work/mips16/in.map"
"${objdump%objdump}objcopy" -I ihex -O binary "$work/micromips/in.hex" "$work/micromips/in.bin"
# The largest real program with an ELF, with its map, and the same without the ELF.
fixture=tests/data/fixtures/gbinwin-mm-clock/clock.X.production
newCase fixture <"$fixture.hex"
cp "$fixture.map" "$work/fixture/in.map"
cp "$fixture.elf" "$work/fixture/in.elf"
newCase fixture-no-elf <"$fixture.hex"
cp "$fixture.map" "$work/fixture-no-elf/in.map"
# The largest real program of the fixtures, from its HEX file alone (for -f).
newCase real <tests/data/fixtures/yoshihiroogura-mx170-mrubyc/pic32mx170_mrubyc_21.production.hex
"$work/makehex" jumps 120000 spread | newCase spread
"$work/makehex" jumps 120000 crafted | newCase crafted

listed=()
for size in "${sizes[@]}"; do listed+=("$size" "$size-map"); done
for ((round = 0; round < rounds; ++round)); do
  for c in "${listed[@]}"; do
    runOnce "$c" kestrin
    runOnce "$c" floor
    [[ $c == *-map ]] || runOnce "$c" objdump
  done
  runOnce micromips kestrin
  runOnce micromips objdump-micromips
  runOnce mips16 kestrin
  runOnce spread kestrin
  runOnce crafted kestrin
  runOnce fixture kestrin
  runOnce fixture-no-elf kestrin
  runOnce fixture kestrin-lines
  runOnce fixture kestrin-names
  runOnce 4MiB-map kestrin-names
  runOnce 4MiB kestrin-follow
  runOnce real kestrin
  runOnce real kestrin-follow
done

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -1)
echo "kestrin $kestrin, $rounds rounds; objdump: $objdump -D -z -b ihex -m mips:isa32r2 -EL"
echo "machine: ${cpu:-unknown}, $(nproc) cores; ratios: median [lowest-highest] of the rounds"
printf '%-12s %9s %9s %-23s %-23s %9s\n' input kestrin "peak MiB" "x objdump" "x floor" lines
for c in "${listed[@]}"; do
  printf '%-12s %8ss %9s %-23s %-23s %9s\n' "$c" "$(median "$c.kestrin")" "$(peakMiB "$c")" \
    "$(spread "$c.kestrin" "${c%-map}.objdump")" "$(spread "$c.kestrin" "$c.floor")" \
    "$(wc -l <"$work/$c/in.hex.s")"
done
growth() { # from, to, times as many words
  printf 'growth per 4x from %-6s to %-6s: kestrin x%s, with the map x%s; objdump x%s\n' "$1" "$2" \
    "$(per4x "$(median "$1.kestrin")" "$(median "$2.kestrin")" "$3")" \
    "$(per4x "$(median "$1-map.kestrin")" "$(median "$2-map.kestrin")" "$3")" \
    "$(per4x "$(median "$1.objdump")" "$(median "$2.objdump")" "$3")"
}
growth 512KiB 4MiB 8
growth 4MiB 16MiB 4
echo "microMIPS, 4 MiB with a PIC32MM map: x$(spread micromips.kestrin micromips.objdump-micromips)" \
  "objdump -m mips:micromips"
lines() { wc -l <"$work/$1/in.hex.s"; }
# The ratio of two cases' times per listing line, round by round.
perLine() { # case, case
  spread "$1.kestrin" "$2.kestrin" "$(awk -v a="$(lines "$1")" -v b="$(lines "$2")" 'BEGIN { print b / a }')"
}
for c in micromips mips16; do
  echo "  $c: per byte x$(spread "$c.kestrin" 4MiB-map.kestrin)," \
    "per line x$(perLine "$c" 4MiB-map) of MIPS32 with its map ($(lines "$c") lines)"
done
targets() { grep -o '@L[0-9]*' "$work/$1/in.hex.s" | sort -u | wc -l; }
echo "120000 jumps to spread-out targets in the flash: $(median spread.kestrin)s ($(targets spread) labels)"
echo "120000 jumps to crafted targets outside it:      x$(spread crafted.kestrin spread.kestrin)" \
  "($(targets crafted) labels)"
echo "gbinwin-mm-clock (HEX, map), with its ELF:       x$(spread fixture.kestrin fixture-no-elf.kestrin)" \
  "without it"
echo "  and -l (the ELF's source lines):               x$(spread fixture.kestrin-lines fixture.kestrin)" \
  "without -l"
echo "  and -n (names):                                x$(spread fixture.kestrin-names fixture.kestrin)" \
  "without -n"
echo "-n on 4MiB-map:                                  x$(spread 4MiB-map.kestrin-names 4MiB-map.kestrin)" \
  "without -n"
echo "-f on 4MiB (HEX alone):                          x$(spread 4MiB.kestrin-follow 4MiB.kestrin)" \
  "without -f"
echo "-f on yoshihiroogura-mx170-mrubyc (HEX alone):   x$(spread real.kestrin-follow real.kestrin)" \
  "without -f"
