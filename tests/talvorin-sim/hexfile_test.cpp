// Loading the board's flash from Intel HEX files and saving it to one at exit.
#include "simboard.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kFlashSize = 524288;
const char* const kFixture = TEST_DATA_DIR "/fixtures/armstrong-01_Blink/01_Blink.X.production.hex";

// The flash a HEX file describes: erased, then every byte of the program flash it holds.
Bytes flashOf(const std::string& hexText, uint32_t size = kFlashSize) {
  Bytes flash(size, 0xFF);
  for (const auto& [address, value] : hexImage(hexText))
    if (address >= 0x1D000000 && address - 0x1D000000 < size) flash[address - 0x1D000000] = value;
  return flash;
}

// The whole flash read back through read-block requests.
Bytes readAll(SimBoard& board, uint32_t size = kFlashSize) {
  Bytes flash;
  for (uint32_t at = 0; at < size; at += 512) {
    Bytes stored;
    EXPECT_EQ(board.request(header(0x02, 128, 0x9D000000 + at), &stored), 8 + 512 + 1);
    if (stored.size() != 8 + 512 + 1) return {};
    flash.insert(flash.end(), stored.begin() + 8, stored.end() - 1);
  }
  return flash;
}

TEST(SimHexFile, LoadsTheProgramFlashOfARealProgram) {
  // CR LF line ends, an extended address of 0 first, configuration words in boot flash and
  // vectors near the end of the program flash.
  const std::string text = readFile(kFixture);
  const Bytes expected = flashOf(text);
  ASSERT_NE(expected, Bytes(kFlashSize, 0xFF));
  ASSERT_NE(expected[0x3F180], 0xFF) << "the fixture's vectors";

  SimBoard board({"--load", kFixture});
  board.openPort();
  ASSERT_TRUE(board.greet());
  EXPECT_EQ(readAll(board), expected);
}

TEST(SimHexFile, LoadsARewrittenProgramLikeItsOriginal) {
  const std::string text = readFile(kFixture);
  const Bytes expected = flashOf(text);
  for (const HexLayout& layout : rewriteLayouts()) {
    TempDir dir;
    writeFile(dir.file("rewritten.hex"), rewrittenHex(text, layout));
    SimBoard board({"--load", dir.file("rewritten.hex")});
    board.openPort();
    ASSERT_TRUE(board.greet()) << layout.name;
    EXPECT_EQ(readAll(board), expected) << layout.name;
  }
}

TEST(SimHexFile, SavedFileLoadsBackToTheSameFlash) {
  TempDir dir;
  const std::string first = dir.file("first.hex"), second = dir.file("second.hex");
  {
    SimBoard board({"--load", kFixture, "--save", first});
    EXPECT_EQ(board.stop(SIGINT), 0);
  }
  EXPECT_EQ(flashOf(readFile(first)), flashOf(readFile(kFixture)));
  {
    SimBoard board({"--load", first, "--save", second});
    EXPECT_EQ(board.stop(SIGTERM), 0);
  }
  EXPECT_EQ(readFile(second), readFile(first)) << "saving is not stable";
}

TEST(SimHexFile, SavesWhatWasWrittenExactly) {
  TempDir dir;
  const std::string saved = dir.file("flash.hex");
  SimBoard board({"--save", saved});
  board.openPort();
  ASSERT_TRUE(board.greet());
  Bytes stored;
  Bytes write = header(0x03, 1, 0x9D000000);
  write.insert(write.end(), {0x12, 0x34, 0x56, 0x78});
  ASSERT_EQ(board.request(write, &stored), 9);
  write = header(0x03, 1, 0x9D01FFFC); // the last word of the second 64 KiB
  write.insert(write.end(), {0xAA, 0xBB, 0xCC, 0xDD});
  ASSERT_EQ(board.request(write, &stored), 9);
  write = header(0x03, 1, 0x9D07FFFC); // the last word of the flash
  write.insert(write.end(), {0x00, 0x00, 0x00, 0x00});
  ASSERT_EQ(board.request(write, &stored), 9);
  EXPECT_EQ(board.stop(SIGHUP), 0);
  EXPECT_EQ(readFile(saved), ":020000041D00DD\n"
                             ":1000000012345678FFFFFFFFFFFFFFFFFFFFFFFFE8\n"
                             ":020000041D01DC\n"
                             ":10FFF000FFFFFFFFFFFFFFFFFFFFFFFFAABBCCDDFF\n"
                             ":020000041D07D6\n"
                             ":10FFF000FFFFFFFFFFFFFFFFFFFFFFFF000000000D\n"
                             ":00000001FF\n");
}

TEST(SimHexFile, ErasedFlashSavesAsTheEndRecordAlone) {
  TempDir dir;
  SimBoard board({"--save", dir.file("flash.hex")});
  EXPECT_EQ(board.stop(), 0);
  EXPECT_EQ(readFile(dir.file("flash.hex")), ":00000001FF\n");
}

TEST(SimHexFile, LoadsByTheProgrammersRules) {
  TempDir dir;
  writeFile(dir.file("program.hex"),
            ":020000049D005D\n"     // kseg0 address of the flash: not a physical one
            ":0400000001020304F2\n" // 0x9D000000: dropped
            ":020000041D00DD\n"     // physical
            ":0420000005060708C2\n" // 0x1D002000: beyond an 8 KiB flash
            ":021FFE00AABB7C\n"     // 0x1D001FFE: the last two bytes
            ":020000041FC01B\n"     // boot flash
            ":040000001122334452\n" // 0x1FC00000
            ":00000001FF\n"
            ":020000041D00DD\n"
            ":040010009999999988\n"); // after the end-of-file record: loaded all the same
  SimBoard board({"--flash-size", "8192", "--load", dir.file("program.hex")});
  board.openPort();
  ASSERT_TRUE(board.greet());
  Bytes expected(8192, 0xFF);
  expected[0x10] = expected[0x11] = expected[0x12] = expected[0x13] = 0x99;
  expected[8190] = 0xAA, expected[8191] = 0xBB;
  EXPECT_EQ(readAll(board, 8192), expected);
}

// The board loads by the validation that the programmer uses (tests/hexfile holds which files
// it refuses); a refused file ends the start, and a failed start leaves the save file alone.
TEST(SimHexFile, RefusesAnInvalidFileAndLeavesTheSaveFileAlone) {
  TempDir dir;
  const std::string file = dir.file("flash.hex");
  const std::string invalid = ":020000041D00DD\n:0400000001020304FF\n:00000001FF\n"; // checksum
  writeFile(file, invalid);
  const RunResult result = runProgram({SIM_BIN, "--load", file, "--save", file});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "") << "no terminal is announced";
  EXPECT_EQ(result.err, "talvorin-sim: " + file + ": not a valid Intel HEX file\n");
  EXPECT_EQ(readFile(file), invalid);
}

} // namespace
