#!/usr/bin/env bash
# Rebuilds the fuzz harnesses' ELF seeds from seed.c and reset.S, small programs linked for the
# PIC32's flash. The ELF reader's, fuzz/corpus/elf_file/: mips16.elf and micromips.elf without
# debugging sections, so that nearly every byte is one the reader looks at, and
# many-section-headers.elf, the microMIPS one claiming 6,700,000 section headers, counted in
# section 0 as a file with more than the header's field holds counts them. The line reader's,
# fuzz/corpus/source_lines/: mips16-dwarf2.elf and micromips-dwarf5.elf, the same programs with
# line tables alone. Needs Debian's gcc-mipsel-linux-gnu.
#   fuzz/elf-seeds/build.sh
set -euo pipefail
cd "$(dirname "$0")"
cross=mipsel-linux-gnu-
corpus=../corpus/elf_file
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$corpus"

# Compiles the seed for `isa` with the flags that follow and links it for the flash into `elf`.
build_seed() {
  local isa=$1 elf=$2
  shift 2
  local flags=("$@" -Wall -Wextra -Werror "-DCOMPRESSED=$isa")
  [[ $isa == micromips ]] && flags+=(-DMICROMIPS)
  "${cross}gcc" "${flags[@]}" -c seed.c -o "$work/seed.o"
  "${cross}gcc" "${flags[@]}" -c reset.S -o "$work/reset.o"
  # -n: sections packed in the file rather than at page offsets.
  "${cross}ld" -n -T seed.ld --build-id=none -o "$elf" "$work/reset.o" "$work/seed.o"
}

for isa in mips16 micromips; do
  build_seed "$isa" "$corpus/$isa.elf" -march=mips32r2 -EL -Os -g0 -G0 -mno-abicalls -fno-pic \
    -ffreestanding
done

# The line reader's seeds: line tables alone (-g1), in DWARF 2 as the PIC32 compilers write it
# and in DWARF 5.
lines=../corpus/source_lines
mkdir -p "$lines"
for seed in mips16:2 micromips:5; do
  isa=${seed%:*}
  dwarf=${seed#*:}
  build_seed "$isa" "$work/$isa.elf" -march=mips32r2 -EL -Os -g1 "-gdwarf-$dwarf" -G0 \
    -mno-abicalls -fno-pic "-fdebug-prefix-map=$PWD=/seeds" -ffreestanding \
    -fno-asynchronous-unwind-tables
  "${cross}objcopy" --remove-section=.debug_frame --remove-section=.comment \
    --remove-section=.gnu.attributes --remove-section=.mdebug.abi32 "$work/$isa.elf" \
    "$lines/$isa-dwarf$dwarf.elf"
done

# Little-endian bytes of a number, written into a file at an offset.
poke() {
  local file=$1 offset=$2 size=$3 value=$4 bytes=
  for ((i = 0; i < size; ++i)); do bytes+=$(printf '\\x%02x' $((value >> 8 * i & 255))); done
  printf "$bytes" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}
many=$corpus/many-section-headers.elf
cp "$corpus/micromips.elf" "$many"
shoff=$(od -An -t u4 -j 32 -N 4 "$many" | tr -d ' ')
poke "$many" 48 2 0                   # e_shnum: counted in section 0
poke "$many" $((shoff + 20)) 4 6700000 # section 0's sh_size
