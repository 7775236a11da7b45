// The fault options: what a board that goes wrong sends, request by request.
#include "simboard.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace {

const Bytes kInformation = hexBytes("06 00 02 00");
const Bytes kRead0 = header(0x02, 128, 0x9D000000);

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::unique_ptr<SimBoard> greetedBoard(const std::vector<std::string>& args) {
  auto board = std::make_unique<SimBoard>(args);
  board->openPort();
  EXPECT_TRUE(board->greet());
  return board;
}

// Every reply fault hits only the request it names: the one before and the one after are
// answered as usual.
TEST(SimFaults, ReplyFaultsHitTheNthRequestOnly) {
  struct Case {
    std::vector<std::string> args;
    Bytes request;  // sent as request 2
    int result;     // as the programmer's receiver stores it
    size_t payload; // bytes of a reply that arrives
    const char* why;
  };
  const Case cases[] = {
      {{"--bad-checksum", "2"}, kInformation, -2, 0, "checksum off by one"},
      {{"--bad-checksum", "2"}, kRead0, -2, 0, "on a read-block reply too"},
      {{"--bad-reply", "2"}, kRead0, -2, 0, "a lone end byte"},
      {{"--short-read", "2"}, kRead0, 8 + 508 + 1, 0, "a word short"},
      {{"--short-read", "2"}, header(0x02, 1, 0x9D000000), 8 + 1, 0, "a one-word read, empty"},
      {{"--short-read", "2"}, kInformation, 22, 0, "not a read: whole"},
  };
  for (const Case& c : cases) {
    auto board = greetedBoard(c.args);
    Bytes stored;
    EXPECT_EQ(board->request(kInformation, &stored), 22) << c.why << ": request 1";
    EXPECT_EQ(board->request(c.request, &stored), c.result) << c.why;
    EXPECT_EQ(board->request(kInformation, &stored), 22) << c.why << ": request 3";
  }
}

// One reply behind: the read asked for gets the reply that the read before it got.
TEST(SimFaults, StaleReadRepeatsTheReplyToTheReadBeforeIt) {
  TempDir dir;
  writeFile(dir.file("program.hex"), hexUpperAddress(0x1D00) + hexRecord(0, 0, {1, 2, 3, 4}) +
                                         hexRecord(0, 0x200, {5, 6, 7, 8}) + kHexEndOfFile);
  const Bytes read1 = header(0x02, 128, 0x9D000200);
  auto board = greetedBoard({"--stale-read", "3", "--load", dir.file("program.hex")});
  board->exchange(kInformation); // request 1
  const Bytes first = board->exchange(kRead0);
  EXPECT_EQ(board->exchange(read1), first) << "request 3";
  const Bytes again = board->exchange(read1);
  EXPECT_NE(again, first) << "request 4 is answered as asked";
  Bytes expected = concat(read1, Bytes(512, 0xFF));
  std::copy_n(hexBytes("05 06 07 08").begin(), 4, expected.begin() + 8);
  EXPECT_EQ(again, framePacket(expected));

  auto fresh = greetedBoard({"--stale-read", "1"});
  EXPECT_EQ(fresh->exchange(kRead0), framePacket(header(0x02, 0, 0)))
      << "no read before it: a block of no words";
}

TEST(SimFaults, InformationReplyOfTheWrongLength) {
  const Bytes full = hexBytes("00 00 08 00 00 00 02 00 00 30 00 00 00 00 00 00 03 01 38 50 28");
  for (size_t length : {0, 4, 20, 22, 64}) {
    auto board = greetedBoard({"--info-length", std::to_string(length)});
    Bytes payload(full.begin(), full.begin() + std::min(length, full.size()));
    payload.resize(length, 0x00);
    for (int request = 1; request <= 2; request++)
      EXPECT_EQ(board->exchange(kInformation), framePacket(payload))
          << length << " bytes, request " << request;
  }
}

TEST(SimFaults, BadReplyIsALoneEndByte) {
  auto board = greetedBoard({"--bad-reply", "1"});
  EXPECT_EQ(board->exchange(kInformation), Bytes{0x04});
}

TEST(SimFaults, MissingReplyLeavesTheRequestUnanswered) {
  TempDir dir;
  auto board = greetedBoard({"--no-reply", "2", "--log", dir.file("log")});
  Bytes stored;
  EXPECT_EQ(board->request(kInformation, &stored), 22);
  board->send(framePacket(kRead0));
  EXPECT_EQ(board->request(kInformation, &stored), 22) << "a reply to the read came first";
  EXPECT_EQ(readFile(dir.file("log")), "6 2 00000000\n2 128 9D000000\n6 2 00000000\n");
}

TEST(SimFaults, WritesThatDoNotStick) {
  TempDir dir;
  writeFile(dir.file("program.hex"), ":020000041D00DD\n:04000000F8FFBD2721\n:00000001FF\n");
  auto board = greetedBoard({"--no-stick", "--load", dir.file("program.hex")});
  Bytes stored;
  const Bytes write = concat(header(0x03, 1, 0x9D000100), {1, 2, 3, 4});
  EXPECT_EQ(board->request(write, &stored), 9) << "answered as usual";
  EXPECT_EQ(board->request(header(0x04, 8, 0x9D000000), &stored), 9);
  ASSERT_EQ(board->request(header(0x02, 1, 0x9D000100), &stored), 13);
  EXPECT_EQ(Bytes(stored.begin() + 8, stored.end() - 1), Bytes(4, 0xFF));
  ASSERT_EQ(board->request(header(0x02, 1, 0x9D000000), &stored), 13);
  EXPECT_EQ(Bytes(stored.begin() + 8, stored.end() - 1), hexBytes("F8 FF BD 27"))
      << "a blank block that does not stick keeps the loaded program";
}

// Idle once it has seen the terminal open, and again once it has taken the answer and the
// request: a silent board has nothing planned, and nothing to show for either.
TEST(SimFaults, SilentBoardNeverGreetsNorReplies) {
  TempDir dir;
  SimBoard board({"--silent", "--log", dir.file("log")});
  board.openPort();
  ASSERT_TRUE(board.waitIdle());
  EXPECT_EQ(board.pending(), Bytes());
  const long before = board.switches();
  board.send(concat(bytesOf("#ZN48BL V1.3$"), framePacket(kInformation)));
  ASSERT_TRUE(board.waitIdle(before));
  EXPECT_EQ(board.pending(), Bytes());
  EXPECT_EQ(board.stop(), 0);
  EXPECT_EQ(readFile(dir.file("log")), "") << "never greeted, so no request was taken";
}

// A board running its application instead of the bootloader: a line at every interval, never
// a greeting, and nothing it is sent is taken as a request.
TEST(SimFaults, ChatteringBoardTalksButNeverGreets) {
  TempDir dir;
  SimBoard board({"--chatter", "20", "--log", dir.file("log")});
  board.openPort();
  const std::string lines = "app: tick 1\r\napp: tick 2\r\napp: tick 3\r\n";
  const auto start = std::chrono::steady_clock::now();
  const Bytes heard =
      board.readUntil([&lines](const Bytes& b) { return b.size() >= lines.size(); });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(std::string(heard.begin(), heard.end()).substr(0, lines.size()), lines);
  EXPECT_GE(seconds, 0.035) << "a line at every interval, not all at once";
  board.send(concat(bytesOf("#ZN48BL V1.3$"), framePacket(kInformation)));
  const Bytes more = board.readUntil([](const Bytes& b) { return b.size() >= 3 * 14; });
  const std::string text(more.begin(), more.end());
  EXPECT_EQ(text.find('#'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x04'), std::string::npos) << "no reply: " << text;
  EXPECT_NE(text.find("app: tick "), std::string::npos) << text;
  EXPECT_EQ(board.stop(), 0);
  EXPECT_EQ(readFile(dir.file("log")), "") << "never greeted, so no request was taken";
}

TEST(SimFaults, NoiseBeforeTheFirstGreetingOnly) {
  SimBoard board({"--noise"});
  board.openPort();
  const std::string noise = "garbage\x01\x02\x7f\xfe\r\n"
                            "#ZN4$"
                            "#ZN48BX not a greeting$"
                            "#THIS LINE IS FAR TOO LONG TO BE A GREETING, AND IT GOES ON\r\n";
  const Bytes heard =
      board.readUntil([&noise](const Bytes& b) { return b.size() >= noise.size() + 2 * 13; });
  const std::string text(heard.begin(), heard.end());
  ASSERT_EQ(text.substr(0, noise.size()), noise);
  const std::string rest = text.substr(noise.size());
  ASSERT_GE(rest.size(), 2 * 13u) << "repeats come without the noise";
  EXPECT_EQ(rest.substr(0, 26), "#ZN48BL V1.3$#ZN48BL V1.3$");
  for (char c : noise)
    EXPECT_TRUE(c != 0x04 && c != 0x05 && c != 0x55) << "a framing byte in the noise";
  board.send(bytesOf("#ZN48BL V1.3$"));
  Bytes stored;
  EXPECT_EQ(board.request(kInformation, &stored), 22);
}

TEST(SimFaults, HangsUpAfterNReplies) {
  TempDir dir;
  auto board = greetedBoard({"--hang-up-after", "2", "--save", dir.file("flash.hex")});
  Bytes stored;
  EXPECT_EQ(board->request(kInformation, &stored), 22);
  EXPECT_EQ(board->request(concat(header(0x03, 1, 0x9D000000), {1, 2, 3, 4}), &stored), 9);
  EXPECT_TRUE(board->hungUp()) << "the line stays up after the second reply";
  EXPECT_EQ(board->waitExit(), 0);
  EXPECT_EQ(readFile(dir.file("flash.hex")), ":020000041D00DD\n"
                                             ":1000000001020304FFFFFFFFFFFFFFFFFFFFFFFFF2\n"
                                             ":00000001FF\n")
      << "the flash is saved on a hang-up too";
}

TEST(SimFaults, HangUpAfterZeroInsteadOfTheGreeting) {
  SimBoard board({"--hang-up-after", "0"});
  board.openPort();
  EXPECT_TRUE(board.hungUp());
  EXPECT_EQ(board.waitExit(), 0);
}

// Lower bounds only: a throttled board may never be faster than its line.
TEST(SimFaults, ThrottledLineTakesItsTime) {
  auto board = greetedBoard({"--rate", "2000", "--turnaround", "100000"});
  const Bytes request = framePacket(kRead0); // 14 bytes
  const auto begin = std::chrono::steady_clock::now();
  const Bytes reply = board->exchange(kRead0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  Bytes stored;
  ASSERT_EQ(unframePacket(reply, &stored), 8 + 512 + 1);
  const double bound = (request.size() + reply.size()) / 2000.0 + 0.1;
  EXPECT_GE(seconds, bound * 0.98) << "request and reply crossed the line too fast";
  printf("throttled exchange: %.3f s, line bound %.3f s\n", seconds, bound);
}

TEST(SimFaults, ThrottledLineCarriesWholeBlocks) {
  auto board = greetedBoard({"--rate", "11520", "--turnaround", "1000"});
  Bytes stored;
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(board->request(kRead0, &stored), 8 + 512 + 1);
}

} // namespace
