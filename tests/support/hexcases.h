// Lines of HEX files and the code validateHexFile gives each: the check's cases, for every
// reader that checks as it reads.
#pragma once

#include <ostream>
#include <string>

namespace hexcases {

using namespace std::string_literals; // lines with a NUL in them

struct HexValidationCase {
  std::string file;
  int code;
  const char* why;
};

inline const HexValidationCase kHexValidationCases[] = {
    {"", 0, "an empty file is valid"},
    {":00000001FF\n", 0, "end-of-file record"},
    {":020000041D00DD\n:020000041FC01B\n", 0, "extended linear address records"},
    {":0400000008000003F1\r\n", 0, "CR LF line end"},
    {":0400000008000003f1\n", 0, "lower-case digits"},
    {":0400000008000003F1", 0, "no line end at the end of the file"},
    {":0400000008000003F1\n:00000001FF\n:0400000008000003F1\n", 0, "lines after end-of-file"},
    {":0400000008000003F1\n\n", 1, "a file that ends with two line ends"},
    {"\n:00000001FF\n", 1, "an empty line"},
    {":00000001F\n", 1, "shorter than 11 characters"},
    {":04000000080000F1\n", 1, "a data record one byte short"},
    {":0400000008000003F1FF\n", 1, "a data record one byte long"},
    {":00000001FFFF\n", 1, "end-of-file record too long"},
    {":020000041D00DD00\n", 1, "extended linear address record too long"},
    {":020000021000EC\n", 2, "extended segment address"},
    {":0400000300003800C1\n", 2, "start segment address"},
    {":040000051D081F684B\n", 0, "start linear address, as GNU objcopy ends a file"},
    {":04000005000000CD2A\r\n", 0, "start linear address 0"},
    {":040000051D081F684C\n", 4, "start linear address with a bad checksum"},
    {":020000051D08D4\n", 1, "start linear address of two bytes"},
    {":050000051D081F68004A\n", 1, "start linear address of five bytes"},
    {":00000005FB\n", 1, "start linear address of no bytes"},
    {":040000051D081F684B00\n", 1, "start linear address longer than its count"},
    {" :00000001FF\n", 3, "leading blank"},
    {"00000001FF00\n", 3, "no start code"},
    {":0400000008000003F2\n", 4, "checksum off by one"},
    {":00000001FE\n", 4, "end-of-file record with a bad checksum"},
    {":020000041D00DE\n", 4, "extended linear address record with a bad checksum"},
    {":00000001FF\n:0400000008000003F2\n", 4, "bad checksum after end-of-file"},
    {":020000060102F5\n", 0, "type 6 with a holding checksum"},
    {":010000FF01FF01\n", 0, "type 255 longer than its count, checksum over n + 5 bytes"},
    {":020000060102F6\n", 4, "type 6 with a bad checksum"},
    {":G0000001FF\n", 1, "non-hex byte count"},
    {":000000G1FF\n", 1, "non-hex type"},
    {":040000000800G003F1\n", 1, "non-hex data"},
    {":020000041D0GDD\n", 1, "non-hex extended linear address"},
    {":0400G00008000003F1\n", 1, "non-hex address"},
    {":0400000008000003FG\n", 1, "non-hex checksum"},
    {":04000000080000 3F1\n", 1, "blank inside the data"},
    {":0F0000060102F5\n", 1, "type 6 claiming more bytes than the line holds"},
    {":FF000006000000\n", 1, "type 6 claiming 255 bytes"},
    // Nothing but the line end may follow a record: what hides behind it goes unchecked.
    {":020000041D00DD\r:0400000008000003F1\r:00000001FF\r", 1, "CR-only line ends"},
    {":00000001FF\r", 1, "a lone CR at the end of the file"},
    {":0400000008000003F1\r\r\n", 1, "CR CR LF"},
    {":0400000008000003F1\rxyz\n", 1, "text after a CR"},
    {":0400000000000000FC\0garbage\n"s, 1, "a NUL and garbage after a record"},
    {":0400000000000000FC\0"s, 1, "a NUL at the end of the file"},
    {":04000000"
     "\0"
     "0000000FC\n"s,
     1, "a NUL inside a record"},
    {"\0:00000001FF\n"s, 1, "a NUL before a record"},
    // Every character a value is taken from must be under the checksum.
    {":00DF00041D07!!\n", 1, "extended linear address record of no bytes"},
    {":010000041DDE07\n", 1, "extended linear address record of one byte"},
    {":030000041D000FCD\n", 1, "extended linear address record of three bytes"},
    {":01000001FE\n", 1, "end-of-file record of one byte"},
    {":0100000100FE\n", 1, "end-of-file record of one byte, 13 characters"},
};

inline void PrintTo(const HexValidationCase& c, std::ostream* os) {
  *os << c.why;
}

} // namespace hexcases
