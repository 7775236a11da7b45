// The packet link over a pseudo-terminal: the exact bytes on the wire for each payload, the
// receiver's handling of start, escape and end bytes, its limits and its failures.
#include <gtest/gtest.h>

#include <string>

#include "ptypair.h"
#include "sblpic32.h"

namespace {

class PacketLink : public testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(programmer.openSerial(pty.path().c_str(), 115200), 0); }

  uint32_t send(const std::string& payload) {
    return programmer.sendPacket(reinterpret_cast<const uint8_t*>(payload.data()),
                                 static_cast<uint32_t>(payload.size()));
  }

  PtyPair pty;
  sblpic32 programmer;
};

TEST_F(PacketLink, FramesEveryPayloadExactly) {
  struct Case {
    const char* payload;
    const char* wire;
    const char* why;
  };
  const Case cases[] = {
      {"06 00 02 00", "55 55 55 55 06 00 02 00 F8 04", "the information request"},
      {"", "55 55 55 55 00 04", "empty payload, checksum 0"},
      {"AB", "55 55 55 55 AB 05 55 04", "checksum 55 escaped"},
      {"FB", "55 55 55 55 FB 05 05 04", "checksum 05 escaped"},
      {"FC", "55 55 55 55 FC 05 04 04", "checksum 04 escaped"},
      {"55 04 05", "55 55 55 55 05 55 05 04 05 05 A2 04", "every special payload byte escaped"},
      {"04 00 80 00 00 00 00 9D", "55 55 55 55 05 04 00 80 00 00 00 00 9D DF 04", "blank block"},
      {"05 00 01 01 00 10 00 00", "55 55 55 55 05 05 00 01 01 00 10 00 00 E9 04",
       "end of programming"},
      {"02 00 80 00 00 00 00 9D", "55 55 55 55 02 00 80 00 00 00 00 9D E1 04", "read block"},
      {"03 00 01 00 00 00 00 9D 12 34 56 78",
       "55 55 55 55 03 00 01 00 00 00 00 9D 12 34 56 78 4B 04", "write block"},
      {"05 00 01 01 04 00 00 00", "55 55 55 55 05 05 00 01 01 05 04 00 00 00 F5 04",
       "end of programming, span 4"},
  };
  for (const Case& c : cases) {
    const std::string wire = bytesOf(c.wire);
    EXPECT_EQ(send(bytesOf(c.payload)), 0u) << c.why;
    EXPECT_EQ(hexOf(pty.received(wire.size())), c.wire) << c.why;
  }
}

TEST_F(PacketLink, CarriesEveryByteValueThroughBothEnds) {
  std::string payload;
  for (int value = 0; value < 256; ++value)
    payload += static_cast<char>(value);
  ASSERT_EQ(send(payload), 0u);
  const std::string wire = pty.received(4 + 256 + 3 + 2);
  pty.send(wire);

  uint8_t buffer[300] = {};
  ASSERT_EQ(programmer.getPacket(buffer, 257), 257) << "payload and checksum byte";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 256), payload);
  EXPECT_EQ(buffer[256], 0x80) << "0 minus the sum 0x7F80";

  // One packet per value, so that the checksum byte takes every value too.
  for (int value = 0; value < 256; ++value) {
    const std::string one(1, static_cast<char>(value));
    ASSERT_EQ(send(one), 0u);
    pty.send(pty.received(6));
    ASSERT_EQ(programmer.getPacket(buffer, 2), 2) << value;
    EXPECT_EQ(buffer[0], value);
    EXPECT_EQ(buffer[1], (256 - value) & 0xFF);
  }
}

TEST_F(PacketLink, ReceivesByTheFramingRules) {
  struct Case {
    const char* wire;
    uint32_t maxLength;
    int32_t result;
    const char* stored; // the buffer's first bytes afterwards; the rest stays EE
    const char* why;
  };
  const Case cases[] = {
      {"55 01 FF 04", 10, 2, "01 FF", "one byte and its checksum"},
      {"55 01 FE 04", 10, -2, "01 FE", "bad checksum"},
      {"12 34 55 55 01 FF 04", 10, 2, "01 FF", "noise before the start"},
      {"55 07 55 01 FF 04", 10, 2, "01 FF", "a start byte drops what came before"},
      {"55 05 04 FC 04", 10, 2, "04 FC", "an escaped end byte is data"},
      {"55 05 55 AB 04", 10, 2, "55 AB", "an escaped start byte is data"},
      {"55 05 05 FB 04", 10, 2, "05 FB", "an escaped escape byte is data"},
      {"05 55 01 FF 04", 10, 2, "01 FF", "an escape byte before the start is ignored alone"},
      {"05 04 55 01 FF 04", 10, -2, "", "even the byte after it: an end byte ends it"},
      {"04 55 01 FF 04", 10, -2, "", "an end byte before any start byte"},
      {"55 04", 10, 0, "", "an empty packet"},
      {"55 55 55 55 00 04", 10, 1, "00", "an empty payload as sent"},
      {"55 01 02 FD 04", 2, 3, "01 02 FD", "maxLength + 1 bytes fit"},
      {"55 01 02 03 FA 04", 2, -2, "01 02 03", "the fourth byte of maxLength 2 does not"},
      {"55 00 04", 0, 1, "00", "maxLength 0 still takes the checksum byte"},
  };
  for (const Case& c : cases) {
    uint8_t buffer[16];
    memset(buffer, 0xEE, sizeof buffer);
    pty.send(bytesOf(c.wire));
    EXPECT_EQ(programmer.getPacket(buffer, c.maxLength), c.result) << c.why;
    const std::string stored = bytesOf(c.stored);
    std::string expected = stored + std::string(sizeof buffer - stored.size(), '\xEE');
    EXPECT_EQ(hexOf(std::string(reinterpret_cast<char*>(buffer), sizeof buffer)), hexOf(expected))
        << c.why;
    EXPECT_EQ(pty.received(), "") << "receiving sends nothing: " << c.why;
    // A failed packet may leave its rest unread; the next case starts from a clean line.
    tcflush(programmer.serial.fileDescriptor(), TCIFLUSH);
  }
}

TEST_F(PacketLink, StopsAtTheEndByteAndLeavesWhatFollows) {
  pty.send(bytesOf("55 01 FF 04 55 02 FE 04"));
  uint8_t buffer[8] = {};
  EXPECT_EQ(programmer.getPacket(buffer, 4), 2);
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(programmer.getPacket(buffer, 4), 2);
  EXPECT_EQ(buffer[0], 0x02);
}

TEST(PacketReceiver, ReportsAFailedReadWithMinusOne) {
  const char* cases[] = {"", "55 01", "55 05"}; // nothing, inside a packet, after an escape
  for (const char* wire : cases) {
    PtyPair pty;
    sblpic32 programmer;
    ASSERT_EQ(programmer.openSerial(pty.path().c_str(), 115200), 0);
    pty.send(bytesOf(wire));
    ASSERT_TRUE(waitUntilReadable(programmer.serial.fileDescriptor(), bytesOf(wire).size()))
        << "the bytes must arrive before the line goes";
    pty.hangUp();
    uint8_t buffer[8];
    testing::internal::CaptureStderr();
    EXPECT_EQ(programmer.getPacket(buffer, 4), -1) << wire;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Rx Error\n") << wire;
  }
}

TEST_F(PacketLink, CountsEveryFramedByteThatCouldNotBeSent) {
  pty.hangUp();
  testing::internal::CaptureStderr();
  EXPECT_EQ(send(bytesOf("06 00 02 00")), 10u);
  EXPECT_EQ(send(bytesOf("55")), 8u) << "escape bytes count too";
  std::string errors;
  for (int i = 0; i < 18; ++i)
    errors += "Tx Error\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), errors);
}

TEST(ProgrammerOpen, ReportsEveryFailureOfThePortAsOne) {
  PtyPair pty;
  sblpic32 first;
  ASSERT_EQ(first.openSerial(pty.path().c_str(), 115200), 0);
  sblpic32 second;
  testing::internal::CaptureStderr();
  EXPECT_EQ(second.openSerial(pty.path().c_str(), 115200), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), pty.path() + " is already being used\n");
  EXPECT_EQ(second.openSerial("/dev/no-such-adapter", 115200), 1);
  EXPECT_EQ(second.openSerial("/dev/null", 115200), 1);
}

TEST(ProgrammerOpen, StartsWithNothingKnownAboutTheBoard) {
  const sblpic32 programmer;
  EXPECT_EQ(programmer.maxAddress, 0u);
  EXPECT_EQ(programmer.blockSize, 512u);
  EXPECT_EQ(programmer.flashSize, 0u);
  EXPECT_EQ(programmer.ramSize, 0u);
  EXPECT_EQ(programmer.userProgramSize, 0u);
  EXPECT_EQ(programmer.extraInfo, 0u);
  EXPECT_EQ(programmer.deviceId, 0u);
  EXPECT_EQ(programmer.coreFreq, 0u);
  EXPECT_EQ(programmer.periphFreq, 0u);
  EXPECT_STREQ(programmer.blVersion, "");
  EXPECT_EQ(programmer.serial.fileDescriptor(), -1);
}

} // namespace
