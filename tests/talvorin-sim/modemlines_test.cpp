// The modem-line interposer: RTS kept and logged for a pseudo-terminal, resets reported to
// the simulated board, which then greets.
#include "simboard.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

struct Event {
  long long microseconds;
  std::string what;
};

std::vector<Event> events(const std::string& log) {
  std::vector<Event> result;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    result.push_back({std::stoll(line.substr(0, space)), line.substr(space + 1)});
  }
  return result;
}

std::vector<std::string> whats(const std::vector<Event>& list) {
  std::vector<std::string> result;
  for (const Event& e : list)
    result.push_back(e.what);
  return result;
}

// The sanitizer build's runtime must not insist on coming first.
std::string asanOptions() {
  const char* current = getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (current != nullptr ? current : "") +
         (current != nullptr && *current ? ":" : "") + "verify_asan_link_order=0";
}

RunResult probe(const std::string& path, const std::vector<std::string>& actions,
                const TempDir& dir, bool interposed = true) {
  std::vector<std::string> argv{PROBE_BIN, path};
  argv.insert(argv.end(), actions.begin(), actions.end());
  std::vector<std::string> env{"TALVORIN_MODEMLINES_LOG=" + dir.file("rts.log"),
                               "TALVORIN_RESET_FIFO=" + dir.file("reset"), asanOptions()};
  if (interposed) env.push_back(std::string("LD_PRELOAD=") + MODEMLINES_LIB);
  return runProgram(argv, "", "", env);
}

TEST(ModemLines, APseudoTerminalHasNoneOfItsOwn) {
  TempDir dir;
  SimBoard board({"--reset-fifo", dir.file("reset")});
  const RunResult result = probe(board.path(), {"get"}, dir, false);
  EXPECT_EQ(result.out, "get failed: Inappropriate ioctl for device\n");
}

TEST(ModemLines, KeepsTheLinesAndLogsEveryWrite) {
  TempDir dir;
  SimBoard board({"--reset-fifo", dir.file("reset")});
  const int rts = 4, dtr = 2; // TIOCM_RTS, TIOCM_DTR
  const RunResult result =
      probe(board.path(),
            {"get", "set", std::to_string(rts | dtr), "get", "bic", std::to_string(rts), "get",
             "bis", std::to_string(rts), "get", "set", "0", "get", "set", "0", "pipe-get"},
            dir);
  EXPECT_EQ(result.out, "get 0\n" // every line starts released
                        "set 6\nget 6\n"
                        "bic 4\nget 2\n"
                        "bis 4\nget 6\n"
                        "set 0\nget 0\n"
                        "set 0\n"
                        "pipe-get failed: Inappropriate ioctl for device\n")
      << result.err;
  EXPECT_EQ(whats(events(readFile(dir.file("rts.log")))),
            (std::vector<std::string>{"RTS 1", "RTS 0", "RTS 1", "RTS 0", "RTS 0"}))
      << "a write that leaves RTS as it was is logged too; a pipe is not a terminal";
}

TEST(ModemLines, LogShowsTheResetPulseAndTheWaitAfterIt) {
  TempDir dir;
  SimBoard board({"--reset-fifo", dir.file("reset")});
  const RunResult result = probe(board.path(), {"pulse", "listen", "300", "send", "x"}, dir);
  const std::vector<Event> log = events(readFile(dir.file("rts.log")));
  ASSERT_EQ(whats(log), (std::vector<std::string>{"RTS 1", "RTS 0", "read", "write"}))
      << result.out << result.err;
  EXPECT_GE(log[1].microseconds - log[0].microseconds, 5000) << "RTS asserted too briefly";
  EXPECT_GE(log[2].microseconds - log[1].microseconds, 5000) << "read too soon after release";
}

TEST(ModemLines, BoardGreetsOnlyAfterAResetPulse) {
  TempDir dir;
  SimBoard board({"--reset-fifo", dir.file("reset")});
  const RunResult result =
      probe(board.path(),
            {"listen", "300", "set", "4", "listen", "300", "set", "0", "listen", "300"}, dir);
  const std::string expected = "heard \"\"\n"        // opening alone is no reset
                               "set 4\nheard \"\"\n" // held in reset
                               "set 0\nheard \"#ZN48BL V1.3$#ZN48BL V1.3$"; // and more
  EXPECT_EQ(result.out.substr(0, expected.size()), expected) << result.err;
}

// The board is idle whenever nothing is planned: after the opening, after the greeting that
// is sent once, and after a request it does not serve; what it sent by then is all it sends.
TEST(ModemLines, ResetRestartsAServingBoardAndKeepsItsFlash) {
  TempDir dir;
  SimBoard board({"--reset-fifo", dir.file("reset"), "--greet-interval", "0"});
  board.openPort();
  ASSERT_TRUE(board.waitIdle());
  EXPECT_EQ(board.pending(), Bytes()) << "greeted without a reset";
  const int fifo = open(dir.file("reset").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  ASSERT_EQ(write(fifo, "R", 1), 1); // what the interposer sends
  ASSERT_TRUE(board.greet());
  Bytes stored;
  Bytes request = header(0x03, 1, 0x9D000000);
  request.insert(request.end(), {1, 2, 3, 4});
  ASSERT_EQ(board.request(request, &stored), 9);

  ASSERT_EQ(write(fifo, "RR", 2), 2); // two resets read at once make one greeting
  Bytes greeting = board.readUntil([](const Bytes& b) { return b.size() >= 13; });
  ASSERT_TRUE(board.waitIdle());
  const Bytes more = board.pending();
  greeting.insert(greeting.end(), more.begin(), more.end());
  EXPECT_EQ(greeting, bytesOf("#ZN48BL V1.3$"));
  const long before = board.switches();
  board.send(framePacket(header(0x02, 1, 0x9D000000)));
  ASSERT_TRUE(board.waitIdle(before));
  EXPECT_EQ(board.pending(), Bytes()) << "served before the new greeting was answered";
  board.send(bytesOf("#ZN48BL V1.3$"));
  ASSERT_EQ(board.request(header(0x02, 1, 0x9D000000), &stored), 13);
  EXPECT_EQ(Bytes(stored.begin() + 8, stored.end() - 1), (Bytes{1, 2, 3, 4}));
  close(fifo);
}

// The report is taken while the terminal is closed: the FIFO empties, and the board blocks
// once more after that, which ends the look at the terminal that went with taking it.
TEST(ModemLines, ResetsWhileTheTerminalIsClosedAreIgnored) {
  TempDir dir;
  SimBoard board({"--reset-fifo", dir.file("reset")});
  const int fifo = open(dir.file("reset").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  ASSERT_EQ(write(fifo, "R", 1), 1);
  int unread = 1;
  for (int i = 0; i < 10000 && unread > 0; ++i) {
    ASSERT_EQ(ioctl(fifo, FIONREAD, &unread), 0);
    if (unread > 0) usleep(1000);
  }
  ASSERT_EQ(unread, 0) << "the board never took the report";
  ASSERT_TRUE(board.waitBlockedAgain(board.switches()));
  board.openPort();
  ASSERT_TRUE(board.waitIdle()) << "a greeting is planned";
  EXPECT_EQ(board.pending(), Bytes());
  close(fifo);
}

} // namespace
