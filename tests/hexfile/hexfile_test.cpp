#include "hexfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testsupport.h"

namespace {

using namespace std::string_literals;

// Validates `text` as a whole file; also reports where the file was left.
int validate(const std::string& text, long* position = nullptr) {
  FILE* file = tmpfile();
  fwrite(text.data(), 1, text.size(), file);
  rewind(file);
  const int code = validateHexFile(file);
  if (position != nullptr) *position = ftell(file);
  fclose(file);
  return code;
}

struct Case {
  std::string file;
  int code;
  const char* why;
};

const Case kCases[] = {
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

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.why;
}

class ValidateHexFile : public testing::TestWithParam<Case> {};

TEST_P(ValidateHexFile, GivesItsCode) {
  EXPECT_EQ(validate(GetParam().file), GetParam().code) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(Lines, ValidateHexFile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return "case" + std::to_string(info.index);
                         });

// A data record of `count` bytes 0, 1, 2 ... at address 0, without its line end.
std::string dataRecord(int count) {
  std::string line = hexRecord(0, 0, countingBytes(static_cast<size_t>(count)));
  line.pop_back();
  return line;
}

// Intel HEX allows 255 data bytes a record: 521 characters and the line end.
TEST(ValidateHexFile, TakesRecordsOfUpTo255BytesWhole) {
  for (const std::string end : {"\r\n", "\n", ""}) {
    const std::string after = end.empty() ? "" : end + kHexEndOfFile; // or the end of the file
    for (const int count : {121, 122, 128, 200, 254, 255})
      EXPECT_EQ(validate(dataRecord(count) + after), 0) << count << " bytes";
  }
  EXPECT_EQ(validate(dataRecord(255) + "\r\n" + dataRecord(255)), 0) << "two of them";
  // A line past the longest record is refused, not read on in pieces.
  const std::string longest = dataRecord(255);
  EXPECT_EQ(validate(longest + "0\n"), 1) << "one character more";
  EXPECT_EQ(validate(longest + "00\r\n"), 1) << "one byte more";
  EXPECT_EQ(validate(longest + longest + "\n"), 1) << "two records on one line";
  std::string type6 = hexRecord(6, 0, countingBytes(255));
  type6.pop_back();
  EXPECT_EQ(validate(type6 + "\n"), 0);
  EXPECT_EQ(validate(type6 + "0\n"), 1) << "a type without a length rule, 522 characters";
  // 523 characters without a line end, then a valid record: the check stops at the first.
  EXPECT_EQ(validate(longest + "00" + kHexEndOfFile), 1);
}

// A real program as another tool writes it again: long records, CR LF, a start address.
TEST(ValidateHexFile, TakesARealProgramRewrittenByAnotherTool) {
  const std::string program =
      readFile(TEST_DATA_DIR "/fixtures/tmindenhall-mx170/PIC32MX.X.production.hex");
  for (const HexLayout& layout : rewriteLayouts()) {
    const std::string rewritten = rewrittenHex(program, layout);
    EXPECT_EQ(hexBytesByAddress(rewritten), hexBytesByAddress(program)) << layout.name;
    EXPECT_EQ(validate(rewritten), 0) << layout.name;
  }
}

TEST(ValidateHexFile, StopsJustAfterTheFailingLine) {
  long position = 0;
  EXPECT_EQ(validate(":00000001FF\n:0400000008000003F2\n:00000001FF\n", &position), 4);
  EXPECT_EQ(position, 32);
}

TEST(ValidateHexFile, NeverTrustsAnEarlierLine) {
  // The second line's fields are unreadable; stale values from the first must not pass it.
  EXPECT_EQ(validate(":0400000008000003F1\n:zz000000zz000003F1\n"), 1);
}

TEST(Cutcrlf, CutsAtTheFirstLineEnd) {
  const struct {
    const char* line;
    const char* cut;
  } cases[] = {
      {"abc\r\n", "abc"}, {"abc\n", "abc"}, {"abc", "abc"}, {"a\nb\rc", "a"},
      {"a\rb\nc", "a"},   {"\r\n", ""},     {"", ""},
  };
  for (const auto& c : cases) {
    char line[16];
    strcpy(line, c.line);
    EXPECT_EQ(cutcrlf(line), strlen(c.cut)) << c.line;
    EXPECT_STREQ(line, c.cut);
  }
}

TEST(ValidateHexFile, ReadsLinesAsFgetsDoes) {
  // A NUL ends nothing: the line is still read up to its LF, and the next one after it.
  long position = 0;
  EXPECT_EQ(validate(":00000001FF\n:04\0garbage\n:00000001FF\n"s, &position), 1);
  EXPECT_EQ(position, 24);
}

TEST(ReadHexLine, GivesTheCheckedLineAndItsFields) {
  FILE* file = tmpfile();
  fputs(":0400100008000003E1\r\n:00000001FF", file);
  rewind(file);
  HexLine line;
  ASSERT_EQ(readHexLine(file, &line), kHexValid);
  EXPECT_STREQ(line.text, ":0400100008000003E1");
  EXPECT_EQ(line.length, 19u);
  EXPECT_EQ(line.fields.count, 4u);
  EXPECT_EQ(line.fields.offset, 0x10u);
  EXPECT_EQ(line.fields.type, kHexTypeData);
  ASSERT_EQ(readHexLine(file, &line), kHexValid);
  EXPECT_EQ(line.fields.type, kHexTypeEndOfFile);
  EXPECT_EQ(readHexLine(file, &line), kHexNoLine);
  fclose(file);
}

TEST(ReadHexField, StaysInsideTheLine) {
  HexLine line;
  strcpy(line.text, ":0400000008000003F1");
  line.length = 19;
  uint32_t value = 7;
  EXPECT_TRUE(readHexField(line, 17, 2, &value));
  EXPECT_EQ(value, 0xF1u);
  EXPECT_FALSE(readHexField(line, 18, 2, &value)) << "one digit would lie beyond the line";
  line.length = 11; // digits behind the line's end are not its own
  EXPECT_FALSE(readHexField(line, 9, 4, &value));
  EXPECT_EQ(value, 0xF1u);
}

TEST(ReadHex, ReadsEitherCaseAndRefusesOtherCharacters) {
  uint32_t value = 7;
  EXPECT_TRUE(readHex("1dFf", 4, &value));
  EXPECT_EQ(value, 0x1DFFu);
  EXPECT_FALSE(readHex("1g", 2, &value));
  EXPECT_FALSE(readHex("1", 2, &value)) << "stops at the terminator";
  EXPECT_EQ(value, 0x1DFFu) << "a failed read leaves the value alone";
}

TEST(ReadHexBytes, ReadsPairsOfEitherCaseAndStopsAtTheFirstOtherCharacter) {
  unsigned char bytes[4] = {};
  EXPECT_TRUE(readHexBytes("00fFa5C3", 4, bytes));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), std::string("\x00\xFF\xA5\xC3", 4));
  EXPECT_TRUE(readHexBytes("zz", 0, bytes)) << "no byte asked, no character read";

  memset(bytes, 0x77, sizeof bytes);
  EXPECT_FALSE(readHexBytes("12g456", 3, bytes));
  EXPECT_EQ(bytes[0], 0x12) << "the bytes before the bad character are filled";
  EXPECT_FALSE(readHexBytes("1234", 3, bytes)) << "stops at the terminator";
  EXPECT_FALSE(readHexBytes("123", 2, bytes)) << "and at a terminator in the middle of a pair";
}

} // namespace
