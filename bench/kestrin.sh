#!/usr/bin/env bash
# Benchmark: kestrin against GNU objdump on the same HEX files of seeded random words (512 KiB,
# 4 MiB and 16 MiB), each also with the map a user has beside it: the XC32 compiler's, 16384
# entries (sections of the usage report, symbols of the memory map). Every figure is the median
# wall time of ROUNDS rounds, each round running every command once in turn; beside it kestrin's
# peak memory, the ratio to objdump (which reads no map: the same HEX file's time) and to `cat`
# writing the listing's bytes, then the growth per 4x the words, and kestrin's first pass on
# jumps to targets in the flash against jumps to crafted targets outside it, and -l (the ELF's
# source lines) on the largest real program with an ELF against the same run without it. Every
# run writes a new file, and each round's files are on disk before the next round begins.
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
  kestrin | kestrin-lines) echo in.hex.s ;;
  objdump | objdump-micromips) echo objdump.s ;;
  cat) echo copy.s ;;
  esac
}
# Runs one command ("kestrin", "objdump" or "cat") on a case's HEX file, adding its wall time in
# seconds, to the microsecond, to $work/<case>.<command>. Each writes a new file, as a first
# listing does: removing the one of the round before is not timed.
runOnce() { # case, command
  local dir=$work/$1 start
  rm -f "$dir/$(outputOf "$2")"
  start=$EPOCHREALTIME
  case $2 in
  kestrin) "$kestrin" "$dir/in.hex" >/dev/null ;;
  kestrin-lines) "$kestrin" -l "$dir/in.hex" >/dev/null ;;
  objdump) "$objdump" -D -z -b ihex -m mips:isa32r2 -EL "$dir/in.hex" >"$dir/objdump.s" ;;
  objdump-micromips)
    "$objdump" -D -z -b binary -m mips:micromips -EL --adjust-vma=0x9d000000 "$dir/in.bin" \
      >"$dir/objdump.s"
    ;;
  cat) cat "$dir/in.hex.s" >"$dir/copy.s" ;;
  esac
  awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", e - s }' >>"$work/$1.$2"
}
median() { sort -n "$work/$1" | awk '{ t[NR] = $1 } END { printf "%.4f", t[int((NR + 1) / 2)] }'; }
peakMiB() { # case
  /usr/bin/time -f %M -o "$work/rss" "$kestrin" "$work/$1/in.hex" >/dev/null
  awk '{ k = $1 } END { printf "%.1f", k / 1024 }' "$work/rss"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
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
"${objdump%objdump}objcopy" -I ihex -O binary "$work/micromips/in.hex" "$work/micromips/in.bin"
# The largest real program with an ELF, with its map and ELF, listed with and without -l.
fixture=tests/data/fixtures/gbinwin-mm-clock/clock.X.production
newCase fixture <"$fixture.hex"
cp "$fixture.map" "$work/fixture/in.map"
cp "$fixture.elf" "$work/fixture/in.elf"
"$work/makehex" jumps 120000 spread | newCase spread
"$work/makehex" jumps 120000 crafted | newCase crafted

listed=()
for size in "${sizes[@]}"; do listed+=("$size" "$size-map"); done
for ((round = 0; round < rounds; ++round)); do
  for c in "${listed[@]}"; do
    runOnce "$c" kestrin
    runOnce "$c" cat
    [[ $c == *-map ]] || runOnce "$c" objdump
  done
  runOnce micromips kestrin
  runOnce micromips objdump-micromips
  runOnce spread kestrin
  runOnce crafted kestrin
  runOnce fixture kestrin
  runOnce fixture kestrin-lines
  # The listings of a round go to disk before the next: no run pays for an earlier one's
  # writeback, as a single run of a user's would not.
  sync "$work"/*/*.s
done

echo "kestrin $kestrin, median of $rounds rounds; objdump: $objdump -D -z -b ihex -m mips:isa32r2 -EL"
printf '%-12s %9s %9s %9s %8s %8s %8s %9s\n' input kestrin "peak MiB" objdump ratio cat "x cat" lines
for c in "${listed[@]}"; do
  k=$(median "$c.kestrin")
  s=$(median "$c.cat")
  o=$(median "${c%-map}.objdump")
  printf '%-12s %8ss %9s %8ss %8s %7ss %8s %9s\n' "$c" "$k" "$(peakMiB "$c")" "$o" "$(ratio "$k" "$o")" \
    "$s" "$(ratio "$k" "$s")" "$(wc -l <"$work/$c/in.hex.s")"
done
growth() { # from, to, times as many words
  printf 'growth per 4x from %-6s to %-6s: kestrin x%s, with the map x%s; objdump x%s\n' "$1" "$2" \
    "$(per4x "$(median "$1.kestrin")" "$(median "$2.kestrin")" "$3")" \
    "$(per4x "$(median "$1-map.kestrin")" "$(median "$2-map.kestrin")" "$3")" \
    "$(per4x "$(median "$1.objdump")" "$(median "$2.objdump")" "$3")"
}
growth 512KiB 4MiB 8
growth 4MiB 16MiB 4
m=$(median micromips.kestrin)
echo "microMIPS, 4 MiB with a PIC32MM map: kestrin ${m}s, objdump -m mips:micromips" \
  "$(median micromips.objdump-micromips)s, ratio $(ratio "$m" "$(median micromips.objdump-micromips)")"
echo "  per byte x$(ratio "$m" "$(median 4MiB-map.kestrin)") of the MIPS32 program with its map," \
  "$(wc -l <"$work/micromips/in.hex.s") lines"
targets() { grep -o '@L[0-9]*' "$work/$1/in.hex.s" | sort -u | wc -l; }
echo "120000 jumps to spread-out targets in the flash: $(median spread.kestrin)s ($(targets spread) labels)"
echo "120000 jumps to crafted targets outside it:      $(median crafted.kestrin)s ($(targets crafted) labels)," \
  "x$(ratio "$(median crafted.kestrin)" "$(median spread.kestrin)")"
echo "-l on gbinwin-mm-clock (HEX, map, ELF):          $(median fixture.kestrin-lines)s, without" \
  "$(median fixture.kestrin)s, x$(ratio "$(median fixture.kestrin-lines)" "$(median fixture.kestrin)")"

# -n (names) against the same run without it, timed in rounds of their own: on the largest real
# program with an ELF (its map and ELF beside it) and on the 4 MiB case with its map.
timeNames() { # case, label: "names" runs with -n, "plain" without
  local dir=$work/$1 start
  local options=()
  [[ $2 == names ]] && options=(-n)
  rm -f "$dir/in.hex.s"
  start=$EPOCHREALTIME
  "$kestrin" "${options[@]}" "$dir/in.hex" >/dev/null 2>&1
  awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", e - s }' >>"$work/$1.$2"
  sync "$dir/in.hex.s"
}
for ((round = 0; round < rounds; ++round)); do
  for c in fixture 4MiB-map; do
    timeNames "$c" plain
    timeNames "$c" names
  done
done
for c in fixture 4MiB-map; do
  echo "-n on $c: $(median "$c.names")s, without $(median "$c.plain")s," \
    "x$(ratio "$(median "$c.names")" "$(median "$c.plain")")"
done

# -f (the code followed from the HEX file alone) on the 4 MiB program and on the largest real
# program without an ELF, each against the same run without it.
real=tests/data/fixtures/yoshihiroogura-mx170-mrubyc/pic32mx170_mrubyc_21.production.hex
newCase follow-4MiB <"$work/4MiB/in.hex"
newCase follow-real <"$real"
followOnce() { # case, "plain" or "follow"
  local dir=$work/$1 start
  rm -f "$dir/in.hex.s"
  start=$EPOCHREALTIME
  if [[ $2 == follow ]]; then "$kestrin" -f "$dir/in.hex" >/dev/null; else "$kestrin" "$dir/in.hex" >/dev/null; fi
  awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", e - s }' >>"$work/$1.$2"
}
for ((round = 0; round < rounds; ++round)); do
  for c in follow-4MiB follow-real; do
    followOnce "$c" plain
    followOnce "$c" follow
  done
  sync "$work"/*/*.s
done
for c in follow-4MiB follow-real; do
  echo "-f on ${c#follow-} (HEX alone): $(median "$c.follow")s, without $(median "$c.plain")s," \
    "x$(ratio "$(median "$c.follow")" "$(median "$c.plain")")"
done
