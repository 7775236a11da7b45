#!/usr/bin/env bash
# Benchmark: kestrin against GNU objdump on the same HEX files of seeded random words (128 KiB,
# 512 KiB and 4 MiB), kestrin on the 512 KiB file with a linker map of 16384 entries beside it,
# and kestrin's first pass on jumps to crafted targets against jumps to spread-out ones. Every
# figure is the median wall time of ROUNDS rounds, each round running every command once in turn;
# beside it kestrin's peak memory, the ratio to objdump and to `cat` writing the listing's bytes.
#   bench/kestrin.sh [path/to/kestrin]      (default build/kestrin/kestrin; ROUNDS=7)
set -euo pipefail
cd "$(dirname "$0")/.."
kestrin=$(realpath "${1:-build/kestrin/kestrin}")
objdump=mipsel-linux-gnu-objdump
rounds=${ROUNDS:-7}
command -v "$objdump" >/dev/null || { echo "$objdump is missing (binutils-mipsel-linux-gnu)"; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing (package time)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${CXX:-g++}" -std=c++17 -O2 -Wall -Wextra -o "$work/makehex" bench/makehex.cpp

# Runs one command ("kestrin", "objdump" or "cat") on a case's HEX file, adding its wall time in
# seconds to $work/<case>.<command>.
TIMEFORMAT=%3R
runOnce() { # case, command
  local dir=$work/$1 seconds
  case $2 in
  kestrin) seconds=$({ time "$kestrin" "$dir/in.hex" >/dev/null; } 2>&1) ;;
  objdump) seconds=$({ time "$objdump" -D -z -b ihex -m mips:isa32r2 -EL "$dir/in.hex" \
    >"$dir/objdump.s"; } 2>&1) ;;
  cat) seconds=$({ time cat "$dir/in.hex.s" >"$dir/copy.s"; } 2>&1) ;;
  esac
  echo "$seconds" >>"$work/$1.$2"
}
median() { sort -n "$work/$1" | awk '{ t[NR] = $1 } END { printf "%.4f", t[int((NR + 1) / 2)] }'; }
peakMiB() { # case
  /usr/bin/time -f %M -o "$work/rss" "$kestrin" "$work/$1/in.hex" >/dev/null
  awk '{ k = $1 } END { printf "%.1f", k / 1024 }' "$work/rss"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

newCase() { # case; the HEX file on standard input
  mkdir -p "$work/$1"
  cat >"$work/$1/in.hex"
}
"$work/makehex" hex $((128 * 1024)) 128 | newCase 128KiB
"$work/makehex" hex $((512 * 1024)) 512 | newCase 512KiB
"$work/makehex" hex $((4096 * 1024)) 4096 | newCase 4MiB
newCase 512KiB-map <"$work/512KiB/in.hex"
"$work/makehex" map $((512 * 1024)) 16384 512 >"$work/512KiB-map/in.map"
"$work/makehex" jumps 120000 spread | newCase spread
"$work/makehex" jumps 120000 crafted | newCase crafted

listed=(128KiB 512KiB 4MiB 512KiB-map)
for ((round = 0; round < rounds; ++round)); do
  for c in "${listed[@]}"; do
    runOnce "$c" kestrin
    runOnce "$c" cat
    [[ $c == 512KiB-map ]] || runOnce "$c" objdump
  done
  runOnce spread kestrin
  runOnce crafted kestrin
done

echo "kestrin $kestrin, median of $rounds rounds; objdump: $objdump -D -z -b ihex -m mips:isa32r2 -EL"
printf '%-20s %9s %9s %9s %8s %8s %8s %8s\n' input kestrin "peak MiB" objdump ratio cat "x cat" lines
for c in "${listed[@]}"; do
  k=$(median "$c.kestrin")
  s=$(median "$c.cat")
  o=$(median "${c%-map}.objdump") # objdump reads no map: the same HEX file without it
  printf '%-20s %8ss %9s %8ss %8s %7ss %8s %8s\n' "$c" "$k" "$(peakMiB "$c")" "$o" "$(ratio "$k" "$o")" \
    "$s" "$(ratio "$k" "$s")" "$(wc -l <"$work/$c/in.hex.s")"
done
echo "growth from 128 KiB to 512 KiB (4x the words): kestrin x$(ratio "$(median 512KiB.kestrin)" \
  "$(median 128KiB.kestrin)"), objdump x$(ratio "$(median 512KiB.objdump)" "$(median 128KiB.objdump)")"
echo "growth from 512 KiB to 4 MiB (8x the words):   kestrin x$(ratio "$(median 4MiB.kestrin)" \
  "$(median 512KiB.kestrin)"), objdump x$(ratio "$(median 4MiB.objdump)" "$(median 512KiB.objdump)")"
targets() { grep -o '@L[0-9]*' "$work/$1/in.hex.s" | sort -u | wc -l; }
echo "120000 jumps to spread-out targets: $(median spread.kestrin)s ($(targets spread) labels)"
echo "120000 jumps to crafted targets:    $(median crafted.kestrin)s ($(targets crafted) labels)," \
  "x$(ratio "$(median crafted.kestrin)" "$(median spread.kestrin)")"
