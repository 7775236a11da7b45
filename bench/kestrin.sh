#!/usr/bin/env bash
# Benchmark: kestrin against GNU objdump on the same HEX files of seeded random words (a full
# 512 KiB program, and 128 KiB for the growth factor), then kestrin on the 512 KiB file with a
# linker map of 16384 entries beside it. Prints wall time (best of RUNS) and peak memory.
#   bench/kestrin.sh [path/to/kestrin]      (default build/kestrin/kestrin; RUNS=5)
set -euo pipefail
cd "$(dirname "$0")/.."
kestrin=$(realpath "${1:-build/kestrin/kestrin}")
objdump=mipsel-linux-gnu-objdump
runs=${RUNS:-5}
command -v "$objdump" >/dev/null || { echo "$objdump is missing (binutils-mipsel-linux-gnu)"; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing (package time)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${CXX:-g++}" -std=c++17 -O2 -Wall -Wextra -o "$work/makehex" bench/makehex.cpp

# Best wall time in seconds and the largest peak resident set in MiB over $runs runs.
measure() {
  local best="" peak=0 start end seconds kib
  for ((run = 0; run < runs; ++run)); do
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$work/rss" "$@" >"$work/stdout"
    end=$(date +%s%N)
    seconds=$(awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }')
    kib=$(tail -n 1 "$work/rss")
    if [[ -z $best ]] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
    ((kib > peak)) && peak=$kib
  done
  echo "$best $(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')"
}

# Both write their listing to a file: kestrin beside the HEX file, objdump to measure's stdout.
listKestrin=("$kestrin")
listObjdump=("$objdump" -D -b ihex -m mips:isa32r2 -EL --adjust-vma=0x80000000)
targets() { # distinct targets: the highest label number in the listing plus one
  grep -o '@L[0-9]*' "$work/$1.s" | cut -c3- | sort -n | tail -n 1 | awk '{ print $1 + 1 }
    END { if (NR == 0) print 0 }'
}

printf '%-28s %8s %9s %10s %9s %9s %8s\n' file "kestrin" "peak MiB" "objdump" "peak MiB" ratio targets
row() { # name, HEX file
  read -r ks km < <(measure "${listKestrin[@]}" "$work/$2")
  read -r os om < <(measure "${listObjdump[@]}" "$work/$2")
  printf '%-28s %7ss %9s %9ss %9s %9s %8s\n' "$1" "$ks" "$km" "$os" "$om" \
    "$(awk -v k="$ks" -v o="$os" 'BEGIN { printf "%.2f", k / o }')" "$(targets "$2")"
  eval "${3}=$ks ${3}_objdump=$os"
}

printf ':00000001FF\n' >"$work/empty.hex"
"$work/makehex" hex $((128 * 1024)) 128 >"$work/small.hex"
"$work/makehex" hex $((512 * 1024)) 512 >"$work/large.hex"
row "empty file (start-up)" empty.hex empty
row "128 KiB, no map" small.hex small
row "512 KiB, no map" large.hex large

cp "$work/large.hex" "$work/mapped.hex"
"$work/makehex" map $((512 * 1024)) 16384 512 >"$work/mapped.map"
read -r ms mm < <(measure "${listKestrin[@]}" "$work/mapped.hex")
printf '%-28s %7ss %9s   (headings in the listing: %s)\n' "512 KiB, map of 16384" "$ms" "$mm" \
  "$(grep -c -E '^[^0].*:$|^\..* \(.*\)$' "$work/mapped.hex.s" || true)"

awk -v ks="$small" -v kl="$large" -v os="$small_objdump" -v ol="$large_objdump" \
  -v ke="$empty" -v oe="$empty_objdump" 'BEGIN {
  printf "growth from 128 to 512 KiB (4x the words): kestrin x%.2f, objdump x%.2f\n", kl / ks, ol / os
  printf "  less the start-up time:                   kestrin x%.2f, objdump x%.2f\n",
    (kl - ke) / (ks - ke), (ol - oe) / (os - oe)
}'
