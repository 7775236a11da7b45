// The board's flash requests (read, write, blank block, end of programming) and its log.
#include "simboard.h"
#include "testsupport.h"

#include <gtest/gtest.h>

namespace {

constexpr uint8_t kRead = 0x02;
constexpr uint8_t kWrite = 0x03;
constexpr uint8_t kBlank = 0x04;
constexpr uint8_t kEnd = 0x05;
constexpr uint32_t kFlash = 0x9D000000;

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The checksum byte that the programmer stores last.
Bytes withChecksum(const Bytes& payload) {
  uint8_t sum = 0;
  for (uint8_t byte : payload)
    sum = static_cast<uint8_t>(sum + byte);
  return concat(payload, {static_cast<uint8_t>(-sum)});
}

// A block of every byte value in turn, the framing bytes included.
Bytes everyByte(size_t count, uint8_t first = 0) {
  Bytes data(count);
  for (size_t i = 0; i < count; i++)
    data[i] = static_cast<uint8_t>(first + i);
  return data;
}

class SimFlash : public ::testing::Test {
protected:
  void start(std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--log", dir.file("requests")});
    board = std::make_unique<SimBoard>(args);
    board->openPort();
    ASSERT_TRUE(board->greet());
  }
  // The block's bytes as the board returns them; the header must echo the request.
  Bytes readBlock(uint32_t address, uint16_t words) {
    Bytes stored;
    const int count = board->request(header(kRead, words, address), &stored);
    EXPECT_GE(count, 9) << "no valid read-block reply";
    if (count < 9) return {};
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 8), header(kRead, words, address));
    return Bytes(stored.begin() + 8, stored.end() - 1);
  }
  void writeBlock(uint32_t address, const Bytes& data) {
    const Bytes request =
        concat(header(kWrite, static_cast<uint16_t>(data.size() / 4), address), data);
    Bytes stored;
    ASSERT_EQ(board->request(request, &stored), 9);
    EXPECT_EQ(stored, withChecksum(Bytes(request.begin(), request.begin() + 8)));
  }
  std::string log() { return readFile(dir.file("requests")); }

  TempDir dir;
  std::unique_ptr<SimBoard> board;
};

TEST_F(SimFlash, StartsErased) {
  start();
  EXPECT_EQ(readBlock(kFlash, 128), Bytes(512, 0xFF));
  EXPECT_EQ(readBlock(kFlash + 524288 - 512, 128), Bytes(512, 0xFF)) << "the last block";
}

TEST_F(SimFlash, WrittenBytesReadBack) {
  start();
  const Bytes data = everyByte(512, 0x40); // 0x55, 0x04 and 0x05 among them
  writeBlock(kFlash + 0x200, data);
  EXPECT_EQ(readBlock(kFlash + 0x200, 128), data);
  EXPECT_EQ(readBlock(kFlash, 128), Bytes(512, 0xFF)) << "the block before";
  EXPECT_EQ(readBlock(kFlash + 0x400, 128), Bytes(512, 0xFF)) << "the block after";
  // A word inside a written block, and reads that straddle blocks.
  writeBlock(kFlash + 0x204, {0x12, 0x34, 0x56, 0x78});
  EXPECT_EQ(readBlock(kFlash + 0x200, 3), concat(Bytes{0x40, 0x41, 0x42, 0x43},
                                                 {0x12, 0x34, 0x56, 0x78, 0x48, 0x49, 0x4A, 0x4B}));
  EXPECT_EQ(readBlock(kFlash + 0x1FC, 2), concat(Bytes(4, 0xFF), {0x40, 0x41, 0x42, 0x43}));
}

TEST_F(SimFlash, BlankBlockFillsWithErasedBytes) {
  start();
  writeBlock(kFlash, everyByte(512));
  writeBlock(kFlash + 0x200, everyByte(512));
  Bytes stored;
  ASSERT_EQ(board->request(header(kBlank, 128, kFlash), &stored), 9);
  EXPECT_EQ(stored, withChecksum(header(kBlank, 128, kFlash)));
  EXPECT_EQ(readBlock(kFlash, 128), Bytes(512, 0xFF));
  EXPECT_EQ(readBlock(kFlash + 0x200, 128), everyByte(512)) << "only the block asked for";
  ASSERT_EQ(board->request(header(kBlank, 1, kFlash + 0x200), &stored), 9);
  EXPECT_EQ(readBlock(kFlash + 0x200, 2), concat(Bytes(4, 0xFF), {4, 5, 6, 7}));
}

TEST_F(SimFlash, EndOfProgrammingStatus) {
  for (const char* status : {"0", "1", "2", "3"}) {
    start({"--end-status", status});
    Bytes stored;
    ASSERT_EQ(board->request(concat(hexBytes("05 00 01 01"), {0x00, 0x10, 0, 0}), &stored), 3)
        << status;
    EXPECT_EQ(stored, withChecksum({kEnd, static_cast<uint8_t>(std::stoi(status))}));
  }
}

TEST_F(SimFlash, BlocksBeyondTheFlashAreCutOff) {
  start({"--flash-size", "8192"});
  writeBlock(kFlash + 8192 - 256, everyByte(512)); // half of it beyond the end
  EXPECT_EQ(readBlock(kFlash + 8192 - 256, 128), everyByte(256)) << "only the bytes inside";
  EXPECT_EQ(readBlock(kFlash + 8192, 128), Bytes()) << "beyond the end: the header alone";
  EXPECT_EQ(readBlock(kFlash - 512, 128), Bytes()) << "below the flash";
  EXPECT_EQ(readBlock(0x1D000000, 128), Bytes()) << "a physical address is not kseg0";
}

TEST_F(SimFlash, FlashLargerThanTheProgrammersImage) {
  start({"--flash-size", "2097152"});
  writeBlock(kFlash + 2097152 - 512, everyByte(512, 7));
  EXPECT_EQ(readBlock(kFlash + 2097152 - 512, 128), everyByte(512, 7));
}

TEST_F(SimFlash, UnknownCommandsAndBrokenRequests) {
  start();
  Bytes stored;
  EXPECT_EQ(board->request({0x09, 0x00}, &stored), 3);
  EXPECT_EQ(stored, withChecksum({0x09, 0xFF}));

  // A request with a bad checksum, or one larger than any block, is ignored.
  Bytes broken = framePacket(header(kRead, 128, kFlash));
  broken[broken.size() - 2] ^= 0x01;
  board->send(broken);
  board->send(framePacket(concat(header(kWrite, 1100, kFlash), Bytes(4400, 0))));
  EXPECT_EQ(readBlock(kFlash, 1), Bytes(4, 0xFF)) << "the first reply is this read's";
  const std::string errors = board->errors();
  EXPECT_NE(errors.find("bad checksum"), std::string::npos) << errors;
  EXPECT_NE(errors.find("overlong"), std::string::npos) << errors;
  EXPECT_EQ(log(), "9 0 00000000\n2 1 9D000000\n") << "only the requests received whole";
}

TEST_F(SimFlash, LogHasOneLinePerRequest) {
  start();
  Bytes stored;
  board->request(hexBytes("06 00 02 00"), &stored);
  writeBlock(kFlash, everyByte(512));
  board->request(header(kBlank, 128, kFlash + 0x200), &stored);
  writeBlock(kFlash + 0x400, everyByte(4));
  readBlock(kFlash, 128);
  readBlock(kFlash + 0x200, 128);
  readBlock(kFlash + 0x400, 1);
  board->request(concat(hexBytes("05 00 01 01"), {0x04, 0x04, 0, 0}), &stored);
  EXPECT_EQ(log(), "6 2 00000000\n"
                   "3 128 9D000000\n"
                   "4 128 9D000200\n"
                   "3 1 9D000400\n"
                   "2 128 9D000000\n"
                   "2 128 9D000200\n"
                   "2 1 9D000400\n"
                   "5 257 00000404\n");
}

} // namespace
