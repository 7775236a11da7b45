// Tests of the Intel HEX line check and of whole files.
#include "hexfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hexcases.h"
#include "testsupport.h"

namespace {

using namespace std::string_literals;
using hexcases::HexValidationCase;
using hexcases::kHexValidationCases;

// Validates `text` as a whole file; also reports where the file was left.
int validate(const std::string& text, long* position = nullptr) {
  FILE* file = tmpfileOf(text);
  const int code = validateHexFile(file);
  if (position != nullptr) *position = ftell(file);
  fclose(file);
  return code;
}

class ValidateHexFile : public testing::TestWithParam<HexValidationCase> {};

TEST_P(ValidateHexFile, GivesItsCode) {
  EXPECT_EQ(validate(GetParam().file), GetParam().code) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(Lines, ValidateHexFile, testing::ValuesIn(kHexValidationCases),
                         [](const testing::TestParamInfo<HexValidationCase>& info) {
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
  ASSERT_GT(program.size(), 1000u) << "the fixture is not at " TEST_DATA_DIR "/fixtures";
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
  FILE* file = tmpfileOf(":0400100008000003E1\r\n:00000001FF");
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
