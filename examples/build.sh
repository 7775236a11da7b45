#!/usr/bin/env bash
# Rebuilds the example program: blink.elf linked at kseg0 0x9D000000, blink.hex at the physical
# addresses a PIC32 HEX file uses (0x1D000000), and, given a built kestrin, its listing
# blink.hex.s. Needs Debian's gcc-mipsel-linux-gnu and binutils-mipsel-linux-gnu.
#   examples/build.sh [path/to/kestrin]
set -euo pipefail
kestrin=${1:+$(realpath "$1")}
cd "$(dirname "$0")"
cross=mipsel-linux-gnu-

"${cross}gcc" -march=mips32r2 -EL -O2 -G0 -mno-abicalls -fno-pic -no-pie -static \
  -ffreestanding -nostdlib -Wall -Wextra -Werror -T blink.ld -Wl,--build-id=none,-z,max-page-size=16 \
  -o blink.elf startup.S blink.c

# The program runs in kseg0 but is stored at its physical address: kseg0 less 0x80000000.
lma=()
while read -r section vma; do
  lma+=(--change-section-lma "$section=$(printf '0x%08x' $((0x$vma - 0x80000000)))")
done < <("${cross}objdump" -h blink.elf | awk '$2 == ".text" || $2 == ".rodata" { print $2, $4 }')
# PIC32 HEX files carry no start address record (type 5), which is written only when not 0.
"${cross}objcopy" -O ihex -j .text -j .rodata "${lma[@]}" --set-start 0 blink.elf blink.hex

# Listed where it lies, so that a map beside it (blink.map) gives the listing its headings.
if [[ -n $kestrin ]]; then
  "$kestrin" blink.hex >/dev/null
fi
