#!/usr/bin/env bash
# Rebuilds the seeds of the ELF reader's fuzz harness, fuzz/corpus/elf_file/mips16.elf and
# micromips.elf: small programs linked for the PIC32's flash without debugging sections, so
# that nearly every byte is one the reader looks at. Needs Debian's gcc-mipsel-linux-gnu.
#   fuzz/elf-seeds/build.sh
set -euo pipefail
cd "$(dirname "$0")"
cross=mipsel-linux-gnu-
corpus=../corpus/elf_file
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$corpus"

for isa in mips16 micromips; do
  flags=(-march=mips32r2 -EL -Os -g0 -G0 -mno-abicalls -fno-pic -ffreestanding -Wall -Wextra
    -Werror "-DCOMPRESSED=$isa")
  [[ $isa == micromips ]] && flags+=(-DMICROMIPS)
  "${cross}gcc" "${flags[@]}" -c seed.c -o "$work/seed.o"
  "${cross}gcc" "${flags[@]}" -c reset.S -o "$work/reset.o"
  # -n: sections packed in the file rather than at page offsets.
  "${cross}ld" -n -T seed.ld --build-id=none -o "$corpus/$isa.elf" "$work/reset.o" "$work/seed.o"
done
