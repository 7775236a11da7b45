// Tests of the HEX record reader of the passes, checking and not.
#include "input/hexrecord.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hexcases.h"
#include "hexfile.h"
#include "testsupport.h"

namespace {

struct Read {
  int result;
  uint32_t wordCount;
  uint32_t address;
  std::vector<uint32_t> words;
};

// Reads every line of `text` with importHexRecord, as a pass of the driver does: with a reader
// of its own.
std::vector<Read> readAll(FILE* file) {
  std::vector<Read> reads;
  HexRecord record{};
  HexRecordReader reader(false, RecordWords::kFilled);
  while (!feof(file)) {
    record.address = 0xDEADBEEF;
    const int result = reader.importHexRecord(file, &record);
    if (result != 0) break;
    reads.push_back({result, record.wordCount, record.address,
                     std::vector<uint32_t>(record.words, record.words + record.wordCount)});
  }
  return reads;
}

struct Case {
  const char* lines;
  uint32_t wordCount; // of the last line
  uint32_t address;   // of the last line, when it carries words
  std::vector<uint32_t> words;
  const char* why;
};

const Case kCases[] = {
    {":020000041D00DD\n:10001000000000000000000000000000000000000000E0\n",
     4,
     0x9D000010,
     {0, 0, 0, 0},
     "program flash in kseg0"},
    {":020000041FC01B\n:042FF00008000003BA\n", 1, 0x9FC02FF0, {0x03000008}, "boot flash"},
    {":020000041D00DD\n:040000000800E00314\n",
     1,
     0x9D000000,
     {0x03E00008},
     "bytes 08 00 E0 03 make the word 0x03E00008"},
    {":020000041D00DD\n:0300000012345661\n",
     1,
     0x9D000000,
     {0x00563412},
     "an incomplete last word is filled with zero high bytes"},
    {":020000041D00DD\n:00001000F0\n",
     0,
     0x9D000010,
     {},
     "a record of no bytes still sets the address"},
    {":020000041CFFDE\n:0400000008000003F1\n", 0, 0xDEADBEEF, {}, "0x1CFF is below the window"},
    {":020000041FC11A\n:0400000008000003F1\n", 0, 0xDEADBEEF, {}, "0x1FC1 is above the window"},
    {":020000041D00DD\n:00000001FF\n", 0, 0xDEADBEEF, {}, "end-of-file record"},
    {":0400000008000003F1\n", 0, 0xDEADBEEF, {}, "data before any extended address record"},
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.why;
}

class ImportHexRecord : public testing::TestWithParam<Case> {};

TEST_P(ImportHexRecord, AssemblesWordsAtTheirKseg0Address) {
  const Case& c = GetParam();
  FILE* file = tmpfileOf(c.lines);
  const std::vector<Read> reads = readAll(file);
  fclose(file);
  ASSERT_FALSE(reads.empty()) << c.why;
  const Read& last = reads.back();
  EXPECT_EQ(last.wordCount, c.wordCount) << c.why;
  if (c.address != 0xDEADBEEF) {
    EXPECT_EQ(last.address, c.address) << c.why;
  }
  EXPECT_EQ(last.words, c.words) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Records, ImportHexRecord, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST(ImportHexRecord, GivesOneResultPerLineAndOneAtTheEnd) {
  FILE* file = tmpfileOf(":020000041D00DD\n:00000001FF\n:0400000008000003F1\n");
  HexRecord record{};
  HexRecordReader reader;
  EXPECT_EQ(reader.importHexRecord(file, &record), 0);
  EXPECT_EQ(reader.importHexRecord(file, &record), 0);
  EXPECT_EQ(reader.importHexRecord(file, &record), 0) << "reading goes on after end-of-file";
  EXPECT_EQ(record.wordCount, 1u);
  EXPECT_EQ(reader.importHexRecord(file, &record), 1);
  fclose(file);
}

// The listing's passes read a record's bytes: its words are filled only for a reader made to
// fill them, both for a plain record and for one read the long way (a blank behind it).
TEST(ImportHexRecord, FillsTheWordsOnlyForAReaderMadeToFillThem) {
  for (const char* data : {":0400000008000003F1\n", ":0400000008000003F1 \n"}) {
    for (const RecordWords words : {RecordWords::kLeftAlone, RecordWords::kFilled}) {
      FILE* file = tmpfileOf(std::string(":020000041D00DD\n") + data);
      HexRecord record{};
      record.words[0] = 0xDEADBEEF;
      HexRecordReader reader(false, words);
      EXPECT_EQ(reader.importHexRecord(file, &record), 0);
      EXPECT_EQ(reader.importHexRecord(file, &record), 0);
      fclose(file);
      ASSERT_EQ(record.wordCount, 1u) << data;
      EXPECT_EQ(std::vector<uint8_t>(record.bytes, record.bytes + 4),
                (std::vector<uint8_t>{0x08, 0x00, 0x00, 0x03}))
          << data;
      EXPECT_EQ(record.words[0], words == RecordWords::kFilled ? 0x03000008u : 0xDEADBEEFu) << data;
    }
  }
}
TEST(ImportHexRecord, HoldsTheLongestRecordValidationAccepts) {
  std::string line = hexRecord(0, 0, countingBytes(122)); // bytes 0 to 121
  line.pop_back();                                        // no line end: the file ends
  FILE* file = tmpfileOf(":020000041D00DD\n" + line);
  const std::vector<Read> reads = readAll(file);
  fclose(file);
  ASSERT_EQ(reads.size(), 2u);
  ASSERT_EQ(reads[1].wordCount, 31u);
  EXPECT_EQ(reads[1].words[0], 0x03020100u);
  EXPECT_EQ(reads[1].words[30], 0x00007978u) << "bytes 120 and 121, then zeros";
}

// 255 data bytes, the most a record can count, are 521 characters: read whole with either
// line end, the line after them is a line of its own.
TEST(ImportHexRecord, HoldsARecordOf255DataBytes) {
  std::string longest = hexRecord(0, 0x0100, countingBytes(255)); // bytes 0 to 254
  ASSERT_EQ(longest.size(), 521u + 1);
  for (const std::string lineEnd : {"\n", "\r\n"}) {
    SCOPED_TRACE(lineEnd.size() == 1 ? "LF" : "CR LF");
    const std::string line = longest.substr(0, 521) + lineEnd;
    FILE* file = tmpfileOf(":020000041D00DD\n" + line + ":040000000800E00314\n");
    const std::vector<Read> reads = readAll(file);
    fclose(file);
    ASSERT_EQ(reads.size(), 3u);
    ASSERT_EQ(reads[1].wordCount, 64u);
    EXPECT_EQ(reads[1].address, 0x9D000100u);
    EXPECT_EQ(reads[1].words[0], 0x03020100u);
    EXPECT_EQ(reads[1].words[62], 0xFBFAF9F8u);
    EXPECT_EQ(reads[1].words[63], 0x00FEFDFCu) << "bytes 252 to 254, then a zero";
    EXPECT_EQ(reads[2].wordCount, 1u);
    EXPECT_EQ(reads[2].words, (std::vector<uint32_t>{0x03E00008}));
  }
}

TEST(ImportHexRecord, EveryPassFromTheStartSeesTheSameWords) {
  // The data record before the first extended address record must carry no words in either
  // pass, although the last record of the first pass left 0x1D00 behind.
  FILE* file = tmpfileOf(":0400000008000003F1\n:020000041D00DD\n:0400000008000003F1\n");
  const std::vector<Read> first = readAll(file);
  rewind(file);
  const std::vector<Read> second = readAll(file);
  fclose(file);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].wordCount, second[i].wordCount) << "line " << i;
    EXPECT_EQ(first[i].words, second[i].words) << "line " << i;
  }
  EXPECT_EQ(second[0].wordCount, 0u);
}

// A file of many blocks, records of every length up to the longest, with and without CR: every
// record read whole, wherever a block ends, and the pass ends after the last line however it
// ends.
TEST(ImportHexRecord, ReadsEveryRecordOfAFileOfManyBlocks) {
  for (const char* lastEnd : {"\n", "\r\n", ""}) {
    std::string text = hexUpperAddress(0x1D00);
    std::vector<Read> expected{{0, 0, 0xDEADBEEF, {}}};
    uint32_t offset = 0;
    for (uint32_t i = 0; text.size() < 5 * kHexBlockSize; ++i) {
      const uint32_t count = i * 7 % (4 * kMaxRecordWords - 1);
      std::string line = hexRecord(0, offset, countingBytes(count, static_cast<uint8_t>(i)));
      if (i % 3 == 0) line.insert(line.size() - 1, "\r");
      text += line;
      const std::vector<uint8_t> bytes = countingBytes(count, static_cast<uint8_t>(i));
      std::vector<uint32_t> words((count + 3) / 4, 0);
      for (uint32_t b = 0; b < count; ++b)
        words[b / 4] |= static_cast<uint32_t>(bytes[b]) << (8 * (b % 4));
      expected.push_back({0, static_cast<uint32_t>(words.size()), 0x9D000000 + offset, words});
      offset = (offset + count) & 0xFFFF;
    }
    std::string last = hexRecord(0, offset, {1, 2, 3, 4});
    last.pop_back();
    text += last + lastEnd;
    expected.push_back({0, 1, 0x9D000000 + offset, {0x04030201}});

    FILE* file = tmpfileOf(text);
    const std::vector<Read> reads = readAll(file);
    fclose(file);
    ASSERT_EQ(reads.size(), expected.size()) << "line end " << (*lastEnd == '\0' ? "none" : "");
    for (size_t i = 0; i < reads.size(); ++i) {
      ASSERT_EQ(reads[i].wordCount, expected[i].wordCount) << "line " << i;
      if (expected[i].wordCount == 0) continue;
      ASSERT_EQ(reads[i].address, expected[i].address) << "line " << i;
      ASSERT_EQ(reads[i].words, expected[i].words) << "line " << i;
    }
  }
}

// A line longer than a block comes in pieces of a block each; the lines after it are read as
// ever.
TEST(ImportHexRecord, ReadsALineLongerThanABlockInPieces) {
  const std::string data = hexRecord(0, 0x10, {8, 0, 0xE0, 3});
  std::string longLine = data;
  longLine.pop_back();
  longLine.resize(2 * kHexBlockSize + 100, '0');
  FILE* file = tmpfileOf(hexUpperAddress(0x1D00) + longLine + "\n" + data);
  const std::vector<Read> reads = readAll(file);
  fclose(file);
  ASSERT_EQ(reads.size(), 5u);
  EXPECT_EQ(reads[1].wordCount, 1u) << "the first piece begins like the record";
  EXPECT_EQ(reads[1].words, std::vector<uint32_t>{0x03E00008});
  EXPECT_EQ(reads[2].wordCount, 0u);
  EXPECT_EQ(reads[3].wordCount, 0u);
  EXPECT_EQ(reads[4].address, 0x9D000010u);
  EXPECT_EQ(reads[4].words, std::vector<uint32_t>{0x03E00008});
}

// The first pass's reader checks each line as it reads it -----------------------------------

// The code the validating reader gives for the whole of `text`, and how many lines it read.
int validationByReader(const std::string& text, unsigned* lines = nullptr) {
  FILE* file = tmpfileOf(text);
  HexRecordReader reader(true);
  HexRecord record{};
  unsigned read = 0;
  while (reader.importHexRecord(file, &record) == 0)
    ++read;
  fclose(file);
  if (lines != nullptr) *lines = read;
  return reader.validation();
}

int validationByCheck(const std::string& text) {
  FILE* file = tmpfileOf(text);
  const int code = validateHexFile(file);
  fclose(file);
  return code;
}

TEST(ValidatingReader, GivesTheCodeOfEveryCaseOfTheCheck) {
  for (const hexcases::HexValidationCase& c : hexcases::kHexValidationCases)
    EXPECT_EQ(validationByReader(c.file), c.code) << c.why;
}

// Lines at and past the longest record, which the check reads in pieces as fgets does, and
// lines longer than the reader's block.
TEST(ValidatingReader, GivesTheCodeOfTheCheckOnLongLines) {
  std::string longest = hexRecord(0, 0, countingBytes(255));
  longest.pop_back(); // 521 characters
  std::string type6 = hexRecord(6, 0, countingBytes(255));
  type6.pop_back();
  std::string badSum = longest;
  badSum.back() = badSum.back() == '0' ? '1' : '0';
  const std::string block(kHexBlockSize + 10, 'F');
  const std::string texts[] = {
      longest + "\r\n" + kHexEndOfFile,
      longest + "\n",
      longest,
      longest + "\r",
      longest + "\r\r\n",
      longest + "0\n",
      longest + "00\r\n",
      longest + "00" + kHexEndOfFile,
      longest + longest + "\n",
      badSum + "\n",
      type6 + "\n",
      type6 + "0\n",
      type6 + "0",
      ":" + block + "\n" + kHexEndOfFile,
      ":" + block,
      std::string(kHexLongestRecord + 1, '\n'),
      kHexEndOfFile + std::string("\0", 1) + block,
  };
  for (const std::string& text : texts)
    EXPECT_EQ(validationByReader(text), validationByCheck(text)) << text.substr(0, 40);
}

TEST(ValidatingReader, EndsItsPassAtTheFirstLineThatFails) {
  unsigned lines = 0;
  EXPECT_EQ(
      validationByReader(":020000041D00DD\n:0400000008000003F2\n:0400000008000003F1\n", &lines),
      kHexBadChecksum);
  EXPECT_EQ(lines, 1u);
  EXPECT_EQ(validationByReader(":020000041D00DD\n:00000001FF\n", &lines), kHexValid);
  EXPECT_EQ(lines, 2u);
}

// Records that the reader's block boundary cuts at every place, with either line end: each is
// read whole, by both readers.
TEST(ValidatingReader, ReadsRecordsThatABlockBoundaryCuts) {
  for (unsigned shift = 0; shift < 48; ++shift) {
    const std::string lineEnd = shift % 2 == 0 ? "\n" : "\r\n";
    std::string text = hexUpperAddress(0x1D00);
    // A first record whose length moves the others' places over the boundary.
    text += hexRecord(0, 0, countingBytes(shift / 2 % 16));
    uint32_t address = 0x100;
    while (text.size() < kHexBlockSize + 200) {
      std::string line = hexRecord(0, address, countingBytes(16, static_cast<uint8_t>(address)));
      line.pop_back();
      text += line + lineEnd;
      address += 16;
    }
    text += kHexEndOfFile;
    std::map<uint32_t, uint8_t> read[2];
    for (const bool validating : {false, true}) {
      FILE* file = tmpfileOf(text);
      HexRecordReader reader(validating);
      HexRecord record{};
      while (reader.importHexRecord(file, &record) == 0)
        for (uint32_t i = 0; i < record.byteCount && record.wordCount != 0; ++i)
          read[validating][(record.address & 0x1FFFFFFF) + i] = record.bytes[i];
      fclose(file);
      EXPECT_EQ(reader.validation(), kHexValid) << shift;
    }
    EXPECT_EQ(read[0], hexBytesByAddress(text)) << shift;
    EXPECT_EQ(read[1], read[0]) << shift;
  }
}

} // namespace
