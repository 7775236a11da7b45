#!/usr/bin/env bash
# Benchmark: quorbel writes and verifies a program that fills the usable flash of a 512 KiB
# board (520192 bytes of seeded random data: every block a write) through talvorin-sim
# throttled like 115200 baud behind a USB adapter (11520 bytes/s each way, 1 ms before each
# reply). Prints the wall time against the least the protocol allows on that line, and the CPU
# time of quorbel against the wall time. Goals: wall within 1% of the bound, CPU at most 0.5%.
# Then a smaller program (SEVERAL_BYTES) written to one board and to two boards at once: the
# time of the two against the one's (goal at most 1.3).
#   bench/quorbel.sh [build folder]     (default build; BYTES=520192, RATE=11520, TURNAROUND_US=1000,
#                                        SEVERAL_BYTES=32768)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
quorbel=$build/quorbel/quorbel
sim=$build/talvorin-sim/talvorin-sim
bytes=${BYTES:-520192}
rate=${RATE:-11520}
turnaround=${TURNAROUND_US:-1000}
severalBytes=${SEVERAL_BYTES:-32768}
for program in "$quorbel" "$sim"; do
  [[ -x $program ]] || { echo "$program is missing: build first"; exit 1; }
done
((bytes % 4 == 0 && bytes > 0 && bytes <= 520192)) || { echo "BYTES: a multiple of 4 up to 520192"; exit 1; }

work=$(mktemp -d)
simPid=""
morePids=()
cleanup() {
  [[ -n $simPid ]] && kill "$simPid" 2>/dev/null && wait "$simPid" 2>/dev/null
  for pid in "${morePids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The program as a HEX file, and the bytes that must cross the line for it, counted as the
# packet framing puts them: four start bytes, each payload byte and the checksum behind an
# escape byte when it is 0x04, 0x05 or 0x55, the end byte.
awk -v bytes="$bytes" -v hex="$work/prog.hex" -v counts="$work/counts" '
  function escaped(b) { return b == 4 || b == 5 || b == 85 ? 2 : 1 }
  # Framed length of payload p[0..n-1].
  function framed(p, n,   i, sum, total) {
    total = 5; sum = 0
    for (i = 0; i < n; ++i) { total += escaped(p[i]); sum += p[i] }
    return total + escaped((256 - sum % 256) % 256)
  }
  function header(p, command, count, address) {
    p[0] = command; p[1] = 0; p[2] = (count / 4) % 256; p[3] = int(count / 1024) % 256
    p[4] = address % 256; p[5] = int(address / 256) % 256
    p[6] = int(address / 65536) % 256; p[7] = int(address / 16777216) % 256
  }
  function record(type, offset, first, count,   i, sum, line) {
    sum = count + int(offset / 256) + offset % 256 + type
    line = sprintf(":%02X%04X%02X", count, offset, type)
    for (i = 0; i < count; ++i) { line = line sprintf("%02X", data[first + i]); sum += data[first + i] }
    print line sprintf("%02X", (256 - sum % 256) % 256) > hex
  }
  BEGIN {
    srand(20200229)
    for (i = 0; i < bytes; ++i) data[i] = int(rand() * 256)
    for (offset = 0; offset < bytes; offset += 16) {
      if (offset % 65536 == 0) {
        upper = 7424 + offset / 65536 # 0x1D00 and up
        data[-2] = int(upper / 256); data[-1] = upper % 256
        record(4, 0, -2, 2)
      }
      record(0, offset % 65536, offset, 16)
    }
    print ":00000001FF" > hex

    # The information request and its reply (the board talvorin-sim plays by default).
    split("6 0 2 0", r, " "); for (i = 0; i < 4; ++i) q[i] = r[i + 1]
    toBoard = framed(q, 4)
    split("0 0 8 0 0 0 2 0 0 48 0 0 0 0 0 0 3 1 56 80 40", r, " ")
    for (i = 0; i < 21; ++i) q[i] = r[i + 1]
    toProgrammer = framed(q, 21); replies = 1
    for (start = 0; start < bytes; start += 512) {
      count = bytes - start < 512 ? bytes - start : 512
      header(q, 3, count, 2634022912 + start) # 0x9D000000
      for (i = 0; i < count; ++i) q[8 + i] = data[start + i]
      toBoard += framed(q, 8 + count); toProgrammer += framed(q, 8) # the header comes back
      header(q, 2, count, 2634022912 + start)
      toBoard += framed(q, 8); toProgrammer += framed(q, 8 + count)
      replies += 2
    }
    header(q, 5, 0, bytes); q[2] = 1; q[3] = 1
    toBoard += framed(q, 8)
    q[0] = 5; q[1] = 0; toProgrammer += framed(q, 2); replies += 1
    # The greeting, and the same line sent back.
    toProgrammer += length("#ZN48BL V1.3$"); toBoard += length("#ZN48BL V1.3$")
    print toBoard, toProgrammer, replies, int((bytes + 511) / 512) > counts
  }'
read -r toBoard toProgrammer replies blocks <"$work/counts"

"$sim" --rate "$rate" --turnaround "$turnaround" --save "$work/board.hex" >"$work/sim.out" \
  2>"$work/sim.err" &
simPid=$!
# The port that a simulated board prints first, once it has.
portOf() {
  for ((i = 0; i < 500; ++i)); do
    [[ -s $1 ]] && break
    sleep 0.01
  done
  head -n 1 "$1"
}
port=$(portOf "$work/sim.out")
[[ -n $port ]] || { echo "talvorin-sim did not start: $(cat "$work/sim.err")"; exit 1; }

TIMEFORMAT='%R %U %S'
{ time "$quorbel" "$work/prog.hex" -p "$port" >"$work/quorbel.out" 2>"$work/quorbel.err"; } \
  2>"$work/times" || { cat "$work/quorbel.out" "$work/quorbel.err"; exit 1; }
read -r wall user system <"$work/times"
grep -q 'Success :)' "$work/quorbel.out" || { cat "$work/quorbel.out"; exit 1; }

# quorbel sleeps 5 ms with RTS asserted and 5 ms after it, once before and once after.
awk -v bytes="$bytes" -v blocks="$blocks" -v rate="$rate" -v turnaround="$turnaround" \
  -v toBoard="$toBoard" -v toProgrammer="$toProgrammer" -v replies="$replies" \
  -v wall="$wall" -v user="$user" -v sys="$system" 'BEGIN {
  line = (toBoard + toProgrammer) / rate
  waits = replies * turnaround / 1e6
  resets = 0.020
  bound = line + waits + resets
  cpu = user + sys
  printf "quorbel: write and verify %d bytes (%d blocks) through talvorin-sim\n", bytes, blocks
  printf "line: %d bytes/s each way, %d us before each reply\n\n", rate, turnaround
  printf "bytes on the line      %9d to the board, %d to quorbel\n", toBoard, toProgrammer
  printf "lower bound            %9.3f s  (bytes %.3f s + %d turnarounds %.3f s + resets %.3f s)\n",
         bound, line, replies, waits, resets
  printf "wall time              %9.3f s  (%+.2f%% against the bound; goal within 1%%: %s)\n",
         wall, (wall / bound - 1) * 100, wall <= bound * 1.01 ? "met" : "missed"
  printf "quorbel CPU            %9.3f s  (user %.3f, system %.3f; %.2f%% of wall; goal at most 0.5%%: %s)\n",
         cpu, user, sys, cpu / wall * 100, cpu <= wall * 0.005 ? "met" : "missed"
}'

# Several boards: the first SEVERAL_BYTES of the program (its first upper-address record and
# 16-byte data records) to one board, then to two at once.
head -n $((1 + severalBytes / 16)) "$work/prog.hex" >"$work/part.hex"
echo ":00000001FF" >>"$work/part.hex"
severalPorts=()
for board in 1 2 3; do
  "$sim" --rate "$rate" --turnaround "$turnaround" >"$work/sim$board.out" 2>"$work/sim$board.err" &
  morePids+=($!)
  severalPorts+=("$(portOf "$work/sim$board.out")")
done
{ time "$quorbel" "$work/part.hex" -p "${severalPorts[0]}" >"$work/one.out" 2>&1; } 2>"$work/one"
{ time "$quorbel" "$work/part.hex" -p "${severalPorts[1]}" -p "${severalPorts[2]}" \
  >"$work/two.out" 2>&1; } 2>"$work/two" || { cat "$work/two.out"; exit 1; }
[[ $(grep -c ': Success :)$' "$work/two.out") == 2 ]] || { cat "$work/two.out"; exit 1; }
read -r oneWall _ <"$work/one"
read -r twoWall _ <"$work/two"
awk -v bytes="$severalBytes" -v one="$oneWall" -v two="$twoWall" 'BEGIN {
  printf "\nseveral boards: %d bytes written and verified\n", bytes
  printf "one board              %9.3f s\n", one
  printf "two boards at once     %9.3f s  (x%.3f of one; goal at most 1.3: %s)\n",
         two, two / one, two <= one * 1.3 ? "met" : "missed"
}'
