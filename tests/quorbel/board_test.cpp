// Board start-up and information, with the test playing the board on a pseudo-terminal: the
// reset pulse on RTS, the greeting and its answer, the information request and its reply, and
// the information as printed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framing.h"
#include "modemlines.h"
#include "outcomeprint.h"
#include "ptypair.h"
#include "quorbeltexts.h"
#include "sblpic32.h"

namespace {

// The tests act as a board on one end of a pseudo-terminal: they queue the bytes a board would
// send, run one step of the programmer on the other end, then check its return value, the bytes it
// sent back and the fields it stored. Information replies are built by changing fields of a
// BoardInfo and framing its payload. The fixture keeps one line and one programmer for the whole
// test, so unread input and stored fields carry over from one case of a loop to the next. Tests
// that hang up repeatedly or need RTS build their own pair.
class Board : public testing::Test {
protected:
  // Success is 0 here, whereas CommSerial's own openSerial returns 1. A failed assertion in SetUp
  // keeps the test body from running on a closed port.
  void SetUp() override { ASSERT_EQ(programmer.openSerial(pty.path().c_str(), 115200), 0); }

  // Takes the text out of standard output so that it can be compared. Captures do not nest, so
  // this must not be called while another capture of standard output is active.
  std::string printed() {
    testing::internal::CaptureStdout();
    programmer.printPICData();
    return testing::internal::GetCapturedStdout();
  }

  // Declared before the programmer and therefore destroyed after it: the programmer goes while its
  // terminal still exists.
  PtyPair pty;
  sblpic32 programmer;
};

TEST_F(Board, AnswersTheGreetingWithTheLineItRead) {
  struct Case {
    std::string line;
    std::string answer;
    const char* why;
  };
  // The two strings with zero bytes give their length, because a plain literal would end at the
  // first zero.
  const Case cases[] = {
      {"xy#ZN48BL V2$", "#ZN48BL V2$", "bytes before the # are dropped"},
      {"#ZN48BL$", "#ZN48BL$", "the shortest greeting"},
      {"#ab#ZN48BL$", "#ZN48BL$", "every # starts the line again"},
      {"#ZN4$#ZN48BL$", "#ZN48BL$", "a line without the tag is dropped"},
      {"$#ZN48BL V1.3$", "#ZN48BL V1.3$", "a lone $ is a line of its own"},
      {"#ZN48BX not a greeting$#ZN48BL V1.3$", "#ZN48BL V1.3$", "20 characters, then a new line"},
      {std::string(1000, 'x') + "#ZN48BL$", "#ZN48BL$", "a long line without # or $"},
      {std::string("\0\0#ZN48BL$", 10), "#ZN48BL$", "zero bytes as noise"},
      {std::string("#ZN48BL\0xyz$", 12), "#ZN48BL", "a zero byte ends the answer"},
      {"#ZN48BL V1.3 0123456789$", "#ZN48BL V1.3 0123456", "cut at 20 characters"},
  };
  for (const Case& c : cases) {
    pty.send(c.line);
    EXPECT_TRUE(programmer.waitInitialMessage()) << c.why;
    EXPECT_EQ(pty.received(c.answer.size()), c.answer) << c.why;
    tcflush(programmer.serial.fileDescriptor(), TCIFLUSH); // what a cut line left
  }
}

TEST_F(Board, LeavesTheRestOfAnOverlongGreetingUnread) {
  pty.send("#ZN48BL V1.3 0123456789$");
  ASSERT_TRUE(programmer.waitInitialMessage());
  uint8_t next = 0;
  ASSERT_EQ(programmer.serial.serialRxByte(&next, 1), 0);
  // "#ZN48BL V1.3 " is 13 characters, so the cut at 20 falls after "0123456" and '7' is the next
  // byte.
  EXPECT_EQ(next, '7');
}

TEST(BoardGreeting, IsGivenUpWhenTheLineGoes) {
  for (const char* before : {"", "#ZN48"}) {
    PtyPair pty;
    sblpic32 programmer;
    ASSERT_EQ(programmer.openSerial(pty.path().c_str(), 115200), 0);
    pty.send(before);
    // The partial greeting must have arrived before the hang-up, or the second pass would test the
    // same thing as the first.
    ASSERT_TRUE(waitUntilReadable(programmer.serial.fileDescriptor(), strlen(before)));
    pty.hangUp();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(programmer.waitInitialMessage()) << before;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Rx Error\n") << "once, not in a loop";
  }
}

TEST_F(Board, ReadsTheInformationReply) {
  BoardInfo info;
  info.extra = 0xA1B2C3D4;
  // The reply is queued before it is asked for, which spares the test a second thread. It works
  // only as long as the request does not discard waiting input.
  pty.send(framed(info.payload()));
  EXPECT_EQ(programmer.readPIC32Data(), InfoResult::kStored);
  // The checksum byte brings the sum to zero: 06 + 00 + 02 + 00 + F8 is 0x100, whose low byte is
  // 0. The 04 ends the packet.
  EXPECT_EQ(hexOf(pty.received(10)), "55 55 55 55 06 00 02 00 F8 04");
  EXPECT_EQ(programmer.flashSize, 524288u);
  EXPECT_EQ(programmer.ramSize, 131072u);
  EXPECT_EQ(programmer.userProgramSize, 12288u);
  EXPECT_EQ(programmer.extraInfo, 0xA1B2C3D4u);
  EXPECT_EQ(programmer.deviceId, 56u);
  EXPECT_EQ(programmer.coreFreq, 80u);
  EXPECT_EQ(programmer.periphFreq, 40u);
  EXPECT_STREQ(programmer.blVersion, "TALVORIN SBL V1.3");
  EXPECT_EQ(printed(), kExampleBoardInfo);
}

TEST_F(Board, TakesEveryByteOfTheReplyAtItsPlace) {
  BoardInfo info;
  // Four different bytes, so that a swapped or shifted one changes the number.
  info.flash = 0x04030201;
  info.ram = 0x55050455; // bytes that travel escaped
  info.user = 0xFFFFFFFF;
  info.extra = 0x00000001;
  info.minor = 255;
  info.major = 254;
  info.deviceId = 0x55;
  info.coreMHz = 0x04;
  info.periphMHz = 0x05;
  pty.send(framed(info.payload()));
  ASSERT_EQ(programmer.readPIC32Data(), InfoResult::kStored);
  EXPECT_EQ(programmer.flashSize, 0x04030201u);
  EXPECT_EQ(programmer.ramSize, 0x55050455u);
  EXPECT_EQ(programmer.userProgramSize, 0xFFFFFFFFu);
  EXPECT_EQ(programmer.extraInfo, 1u);
  EXPECT_EQ(programmer.deviceId, 0x55u);
  EXPECT_EQ(programmer.coreFreq, 4u);
  EXPECT_EQ(programmer.periphFreq, 5u);
  EXPECT_STREQ(programmer.blVersion, "TALVORIN SBL V254.255");
}

TEST_F(Board, RefusesEveryOtherReplyAndKeepsWhatItKnew) {
  const std::string good = BoardInfo().payload();
  struct Case {
    std::string wire;
    const char* why;
  };
  std::string badChecksum = framed(good);
  // The last byte ends the packet, so the one before it belongs to the checksum. Flipping one bit
  // there leaves the payload intact.
  badChecksum[badChecksum.size() - 2] ^= 1;
  const Case cases[] = {
      {badChecksum, "checksum"},
      {"\x55\x04", "an empty packet"},
      {"\x04", "a lone end byte"},
      {framed(good.substr(0, 20)), "20 payload bytes"},
      {framed(good + '\0'), "22 payload bytes"},
      {framed(good + std::string(10, '\0')), "longer than the buffer allows"},
      {framed(std::string()), "a checksum byte alone"},
  };
  BoardInfo known;
  // The refused packets are made from the default payload, whose device is 56. With 23 stored
  // first, a refused reply that was stored after all would show in the printed text.
  known.deviceId = 23;
  pty.send(framed(known.payload()));
  ASSERT_EQ(programmer.readPIC32Data(), InfoResult::kStored);
  const std::string before = printed();
  for (const Case& c : cases) {
    pty.send(c.wire);
    EXPECT_EQ(programmer.readPIC32Data(), InfoResult::kNoReply) << c.why;
    EXPECT_EQ(printed(), before) << c.why;
    tcflush(programmer.serial.fileDescriptor(), TCIFLUSH);
  }
}

TEST_F(Board, FailsTheRequestWhenTheLineGoes) {
  pty.hangUp();
  testing::internal::CaptureStderr();
  EXPECT_EQ(programmer.readPIC32Data(), InfoResult::kNoReply);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(programmer.flashSize, 0u);
}

TEST_F(Board, PrintsTheDeviceNameAndTheShareOfTheFlash) {
  struct Case {
    uint8_t deviceId;
    uint32_t user;
    const char* device;
    const char* program;
    uint32_t flash = 524288;
  };
  // The share is taken of the flash without the bootloader's 4096 bytes: 12288 / (524288 - 4096)
  // is 2.36 %, printed as 2.4. With 4097 bytes of flash one byte is left, and a program of one
  // byte fills it.
  const Case cases[] = {
      {56, 12288, "56 (32MX360F512L)", "12288 Bytes (2.4%)"},   // first row
      {23, 0, "23 (32MX575F256H)", "0 Bytes (0.0%)"},           // last row
      {7, 520192, "7 (32MX795F512L)", "520192 Bytes (100.0%)"}, // all but the top 4 KiB
      {99, 260096, "99 (32MX\?\?\?)", "260096 Bytes (50.0%)"},
      {0, 5202, "0 (32MX\?\?\?)", "5202 Bytes (1.0%)"},
      // No flash beyond the bootloader's 4 KiB: no share to give.
      {56, 12288, "56 (32MX360F512L)", "12288 Bytes", 4096},
      {56, 0, "56 (32MX360F512L)", "0 Bytes", 0},
      {56, 1, "56 (32MX360F512L)", "1 Bytes", 4095},
      {56, 1, "56 (32MX360F512L)", "1 Bytes (100.0%)", 4097},
  };
  for (const Case& c : cases) {
    BoardInfo info;
    info.deviceId = c.deviceId;
    info.user = c.user;
    info.flash = c.flash;
    pty.send(framed(info.payload()));
    ASSERT_EQ(programmer.readPIC32Data(), InfoResult::kStored);
    const std::string text = printed();
    // The search includes the line's end, so an expected "12288 Bytes" does not match a line that
    // goes on with a share.
    EXPECT_NE(text.find(std::string("- Device ID        : ") + c.device + "\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("- User program size: ") + c.program + "\n"), std::string::npos)
        << text;
  }
}

// On the pseudo-terminal RTS exists only through the interposer, so the tests below run
// again in a copy of this program that has it loaded.
TEST(BoardReset, PulsesRTSForFiveMillisecondsAndWaitsFiveMore) {
  // The outer run starts the copy and judges its log; the copy skips this block and drives the
  // line below.
  if (!underModemLines()) {
    TempDir dir;
    const RunResult run = rerunUnderModemLines({"TALVORIN_MODEMLINES_LOG=" + dir.file("rts")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<ModemLineEvent> events = modemLineLog(dir.file("rts"));
    ASSERT_EQ(events.size(), 4u) << readFile(dir.file("rts"));
    EXPECT_EQ(events[0].what, "RTS 0") << "released at opening";
    EXPECT_EQ(events[1].what, "RTS 1");
    EXPECT_EQ(events[2].what, "RTS 0");
    EXPECT_EQ(events[3].what, "write");
    EXPECT_GE(events[2].microseconds - events[1].microseconds, 5000);
    EXPECT_GE(events[3].microseconds - events[2].microseconds, 5000);
    return;
  }
  PtyPair pty;
  sblpic32 programmer;
  ASSERT_EQ(programmer.openSerial(pty.path().c_str(), 115200), 0);
  programmer.resetPIC32();
  ASSERT_EQ(programmer.serial.getRTS(), 0);
  const uint8_t byte = '#';
  // This write puts a time in the log after resetPIC32 has returned. Without it the wait that
  // follows the release of RTS could not be measured.
  ASSERT_EQ(programmer.serial.serialTxCounted(&byte, 1), 0u);
}

} // namespace
