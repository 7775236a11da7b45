// A board that stops reading in the middle of a write, as a hung CDC-ACM board or a terminal
// nobody reads does: quorbel still ends on a stop signal, and under -t after the limit (on its
// clock, sped up by the clock seam), with the port given back. And a line that takes every
// byte at once is written without a poll.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fastclock.h"
#include "framing.h"
#include "ptypair.h"
#include "quorbelrun.h"
#include "quorbeltexts.h"
#include "testsupport.h"

namespace {

// 300 blocks of zero bytes: far more than the line holds while nobody reads it.
constexpr size_t kBlocks = 300;

// What the board sends once the programmer waits for it, all at once: the greeting, the
// information reply and a reply for every block to come. It then never reads a byte.
std::string everyReply() {
  std::string replies = "#ZN48BL V1.3$" + framed(BoardInfo().payload());
  for (size_t k = 0; k < kBlocks; ++k)
    replies += framed(std::string("\x03\x00\x80\x00\x00\x00\x00\x9D", 8));
  return replies;
}

// True once the line towards the board takes no more, which a descriptor of the test's own
// shows: the programmer's next write cannot go.
bool lineFills(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
  bool full = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!full && std::chrono::steady_clock::now() < deadline) {
    pollfd room{fd, POLLOUT, 0};
    full = poll(&room, 1, 10) == 0;
  }
  close(fd);
  return full;
}

class StuckLine : public Quorbel {
protected:
  void SetUp() override {
    writeFile(dir.file("prog.hex"),
              hexFileOfWords(std::vector<uint32_t>(kBlocks * 128, 0), 0x1D000000));
  }

  // quorbel writing to a board that answers everything ahead and then stops reading.
  std::unique_ptr<Process> startStuck(PtyPair& pty, std::vector<std::string> args,
                                      const std::vector<std::string>& env = {}) {
    args.insert(args.end(), {"prog", "-p", pty.path()});
    auto quorbel = start(args, env);
    EXPECT_TRUE(quorbel->waitForOutput(kPrompt)) << out();
    pty.send(everyReply());
    EXPECT_TRUE(lineFills(pty.path())) << out();
    return quorbel;
  }

  // What was printed up to the dots of the blocks that went out.
  void expectStoppedInTheBar(const std::string& ending) {
    const std::string begin = kBanner + "File: prog.hex\n\n" + kPrompt + kProgramming;
    const std::string printed = out();
    ASSERT_GE(printed.size(), begin.size() + ending.size()) << printed;
    EXPECT_EQ(printed.substr(0, begin.size()), begin);
    const std::string dots =
        printed.substr(begin.size(), printed.size() - begin.size() - ending.size());
    EXPECT_EQ(dots.find_first_not_of('.'), std::string::npos) << printed;
    EXPECT_LT(dots.size(), 20u) << "stopped in the middle";
    EXPECT_EQ(printed.substr(printed.size() - ending.size()), ending);
  }
};

TEST_F(StuckLine, StopsOnASignalWhileAWriteCannotGo) {
  const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [number, status] : cases) {
    SCOPED_TRACE(strsignal(number));
    PtyPair pty;
    const std::string before = settingsText(pty.path());
    auto quorbel = startStuck(pty, {});
    quorbel->signal(number);
    EXPECT_EQ(quorbel->wait(), status);
    expectStoppedInTheBar("\n");
    EXPECT_EQ(err(), "") << "no Tx Error for the bytes not sent";
    EXPECT_EQ(settingsText(pty.path()), before);
    EXPECT_TRUE(lockIsFree(pty.path()));
  }
}

TEST_F(StuckLine, GivesUpOnAWriteThatCannotGoForTheSilenceLimit) {
  PtyPair pty;
  const std::string before = settingsText(pty.path());
  auto quorbel = startStuck(pty, {"-t", "1"}, fastClockEnvironment());
  EXPECT_EQ(quorbel->wait(), 2);
  expectStoppedInTheBar("Failed to program TALVORIN (error: 2)\n");
  // The block that stuck depends on how much the line held.
  const std::string note =
      pty.path() + ": nothing could be sent for 1 second (the limit set by -t)\n";
  const std::string errors = err();
  EXPECT_EQ(errors.substr(0, note.size()), note);
  const std::string request = "The write-block request at 0x9D";
  EXPECT_EQ(errors.substr(note.size(), request.size()), request) << errors;
  const std::string explanation = kNoReply + "\n";
  EXPECT_GE(errors.size(), note.size() + request.size() + 6 + explanation.size()) << errors;
  EXPECT_EQ(errors.substr(errors.size() - explanation.size()), explanation) << errors;
  EXPECT_EQ(settingsText(pty.path()), before);
  EXPECT_TRUE(lockIsFree(pty.path()));
}

// The cost of a transfer rests on it: a packet goes in one write, without a poll while the line
// takes it, and a read takes every byte that has arrived; on a line of the bootloader's speed a
// block's reply, once begun, is read again only when the rest can have come.
TEST_F(AgainstTheSimulatedBoard, WritesAPacketAtOnceAndReadsWhatHasArrived) {
  const std::string strace = findOnPath("strace");
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  struct Case {
    std::vector<std::string> board;
    size_t mostReads;
    const char* why;
  };
  const Case cases[] = {
      {{}, 520, "the 2080 bytes of the blocks read back, many at a time"},
      {{"--rate", "11520"}, 80, "a block's reply in a few reads, not one a millisecond"},
  };
  writeFile(dir.file("prog.hex"), hexFileOfWords(std::vector<uint32_t>(4 * 128, 0), 0x1D000000));
  // The leak checker of a sanitized build cannot run under ptrace.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string noLeakCheck =
      std::string("ASAN_OPTIONS=") +
      (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") + "detect_leaks=0";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SimulatedBoard board(dir, c.board);
    const RunResult result =
        runBounded({strace, "-e", "trace=poll,ppoll,write,read", "-o", dir.file("calls"),
                    QUORBEL_BIN, "prog", "-p", board.path()},
                   dir.path(), {noLeakCheck});
    if (result.status != 0 && result.err.find("ptrace") != std::string::npos)
      GTEST_SKIP() << "strace may not trace here: " << result.err;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kBanner + "File: prog.hex\n\n" + kPrompt + kBar + kSuccess);
    const std::string calls = readFile(dir.file("calls"));
    const auto count = [&calls](const char* call) {
      size_t found = 0;
      for (size_t at = 0; (at = calls.find(call, at)) != std::string::npos; ++at)
        ++found;
      return found;
    };
    // 11 packets and the greeting sent back; the output's lines beside them.
    EXPECT_LT(count("write("), 100u) << "a packet in one write, not a write a byte";
    EXPECT_LT(count("read("), c.mostReads) << c.why;
    EXPECT_EQ(calls.find("POLLOUT"), std::string::npos) << "no poll waited for the line";
  }
}

} // namespace
