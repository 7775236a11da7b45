// The limit on the board's silence (-t) as a user meets it: a board that never greets or
// falls silent ends the run with its failure message after the limit, the port given back; a
// slow but steady board is never cut off. The limits pass on the programmer's clock, sped up
// by the clock seam; the slow board's pace is the real clock's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "fastclock.h"
#include "ptypair.h"
#include "quorbelrun.h"
#include "quorbeltexts.h"
#include "testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// A flash of which a read takes two blocks.
const std::vector<std::string> kSmallFlash = {"--flash-size", "5120"};

// The callers compare this with all of standard error, so the final newline counts and any further
// line fails the test. A limit of 1 gives "1 second", a limit of 2 gives "2 seconds".
std::string limitMessage(const std::string& port, int seconds) {
  return port + ": nothing received for " + std::to_string(seconds) +
         (seconds == 1 ? " second" : " seconds") + " (the limit set by -t)\n";
}

std::string greetingLimitMessage(const std::string& port, int seconds) {
  return port + ": no greeting within " + std::to_string(seconds) +
         (seconds == 1 ? " second" : " seconds") + " (the limit set by -t)\n";
}

// An application that prints a line every 100 ms of the programmer's clock, where the
// bootloader should answer.
const std::vector<std::string> kChatter = {"--chatter", std::to_string(100 / kClockSpeed)};
const std::string kTalksButNoGreeting =
    "Bytes came, but no greeting: the port talks, but no TALVORIN bootloader answered: is the"
    " board running its application? Press reset, or check the port";

class SilenceLimit : public AgainstTheSimulatedBoard {
protected:
  void SetUp() override { writeFile(dir.file("prog.hex"), kThreeBlocks); }

  // Runs quorbel on the fast clock and notes how long it took on the test's.
  RunResult timedRun(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    const Clock::time_point start = Clock::now();
    const RunResult result = run(args, fastClockEnvironment(env));
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
  }

  // Stays 0 until timedRun sets it, so a lower bound checked without a timed run fails.
  double seconds = 0;
};

// The test holds the line and never answers.
TEST_F(SilenceLimit, EndsTheWaitForABoardThatNeverGreets) {
  PtyPair pty;
  const std::string before = settingsText(pty.path());
  const RunResult result = timedRun({"-t", "1", "-i", "-p", pty.path()}, {});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, kBanner + kPrompt + "\rSerial Communication error :(\n");
  EXPECT_EQ(result.err, limitMessage(pty.path(), 1) + kNoGreeting + "\n");
  EXPECT_GE(seconds, realSeconds(1));
  EXPECT_LT(seconds, realSeconds(1) + 14.0) << "about the limit, not much more";
  EXPECT_EQ(settingsText(pty.path()), before);
  EXPECT_TRUE(lockIsFree(pty.path()));
}

struct SilentCase {
  std::vector<std::string> options; // of the board
  std::vector<std::string> args;    // of quorbel, before the port
  std::string shown;                // after the banner
  const char* why;
  std::string explanation; // on standard error after the note of the limit
  bool talks = false;      // the board talks all along, but never greets
};

const std::string kFile = "File: prog.hex\n\n" + kPrompt;
const std::string kRead = "File: back.hex\n\n" + kPrompt + "\rReading:     ";

const SilentCase kSilentCases[] = {
    {{"--silent"},
     {"-t", "1", "prog"},
     kFile + "\rSerial Communication error :(\n",
     "a write: no greeting",
     kNoGreeting},
    {{"--no-reply", "1"},
     {"-i", "-t", "2"},
     kPrompt + "\rSerial Communication error :(\n",
     "the information",
     "The information request" + kNoReply},
    {{"--no-reply", "3"},
     {"prog", "-t", "1"},
     kFile + kProgramming + "......" + "Failed to program TALVORIN (error: 2)\n",
     "a write: the second block",
     "The write-block request at 0x9D000200" + kNoReply},
    {{"--no-reply", "6"},
     {"-w", "prog", "-t", "1"},
     kFile + kBar + "Failed to program TALVORIN (error: 5)\n",
     "the verification of a write",
     "The read-block request at 0x9D000200" + kNoReply},
    {{"--no-reply", "8"},
     {"-t", "1", "prog"},
     kFile + kBar + "Failed to program TALVORIN (error: 3)\n",
     "the end of programming",
     "The end-of-programming request" + kNoReply},
    {{"--load", "PROGRAM", "--no-reply", "3"},
     {"-v", "prog", "-t", "1"},
     kFile + kVerifying + "Verify failed! Communication problems\n\n",
     "a verification",
     "The read-block request at 0x9D000200" + kNoReply},
    {{"--no-reply", "3", "--flash-size", "5120"},
     {"-r", "back.hex", "-t", "1"},
     kRead + ".........." + "Serial Communication error :(\n",
     "a read",
     "The read-block request at 0x9D000200" + kNoReply},
    {kChatter,
     {"-t", "2", "-i"},
     kPrompt + "\rSerial Communication error :(\n",
     "the information: a board that talks but never greets",
     kTalksButNoGreeting,
     true},
    {kChatter,
     {"prog", "-t", "1"},
     kFile + "\rSerial Communication error :(\n",
     "a write: a board that talks but never greets",
     kTalksButNoGreeting,
     true},
    {kChatter,
     {"-t", "1", "-v", "prog"},
     kFile + "\rSerial Communication error :(\n",
     "a verification: a board that talks but never greets",
     kTalksButNoGreeting,
     true},
    {kChatter,
     {"-r", "back.hex", "-t", "1"},
     "File: back.hex\n\n" + kPrompt + "\rSerial Communication error :(\n",
     "a read: a board that talks but never greets",
     kTalksButNoGreeting,
     true},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SilentCase.
void PrintTo(const SilentCase& c, std::ostream* os) {
  *os << c.why;
}

class FallingSilent : public SilenceLimit, public testing::WithParamInterface<SilentCase> {};

TEST_P(FallingSilent, EndsTheOperationAfterTheLimit) {
  const SilentCase& c = GetParam();
  std::vector<std::string> options = c.options;
  for (std::string& option : options)
    if (option == "PROGRAM") option = dir.file("prog.hex");
  SimulatedBoard board(dir, boardOptions(options));
  const std::string before = settingsText(board.path());
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"-p", board.path()});
  const RunResult result = timedRun(args, programmerEnvironment());
  const auto t = std::find(c.args.begin(), c.args.end(), "-t");
  const int limit = std::stoi(*(t + 1));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, kBanner + c.shown);
  const std::string note =
      c.talks ? greetingLimitMessage(board.path(), limit) : limitMessage(board.path(), limit);
  EXPECT_EQ(result.err, note + c.explanation + "\n") << "the note and the explanation, no Rx Error";
  EXPECT_GE(seconds, realSeconds(limit));
  EXPECT_LT(seconds, realSeconds(limit) + 15.0) << "about the limit, not much more";
  EXPECT_EQ(settingsText(board.path()), before);
  EXPECT_TRUE(lockIsFree(board.path()));
  EXPECT_EQ(resetPulses(dir.file("rts")).size(), 1u) << "no reset after a failure";
  EXPECT_FALSE(fileExists(dir.file("back.hex")));
}

// Test names allow no blanks or colons, so the index names the case and PrintTo gives the reason.
INSTANTIATE_TEST_SUITE_P(Board, FallingSilent, testing::ValuesIn(kSilentCases),
                         [](const testing::TestParamInfo<SilentCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

// Without -t a board that talks keeps quorbel waiting for its greeting, as a silent one does,
// until the user stops it.
TEST_F(SilenceLimit, WithoutALimitWaitsForTheGreetingOfABoardThatTalks) {
  SimulatedBoard board(dir, boardOptions(kChatter));
  auto quorbel = start({"-i", "-p", board.path()}, fastClockEnvironment(programmerEnvironment()));
  ASSERT_TRUE(quorbel->waitForOutput(kPrompt)) << out();
  const long switches = voluntarySwitches(quorbel->pid());
  // Some twenty lines later, longer than any limit the cases above set.
  ASSERT_TRUE(waitUntilBlockedAgain(quorbel->pid(), switches + 20)) << "not reading the chatter";
  EXPECT_TRUE(waitUntilIdle(quorbel->pid())) << "a wait with a time limit";
  quorbel->signal(SIGTERM);
  EXPECT_EQ(quorbel->wait(), 143) << "still waiting when stopped";
  EXPECT_EQ(out(), kBanner + kPrompt + "\n");
  EXPECT_EQ(err(), "");
}

// 2000 bytes a second and 200 ms before every reply: a 512-byte block takes half a second to
// come, and the board is never silent for as long as a second.
TEST_F(SilenceLimit, NeverCutsOffASlowButSteadyBoard) {
  // The write waits for eight replies, at least 1.6 seconds of turnaround in all, so a limit on
  // the whole run instead of on each silence would fail here.
  const std::vector<std::string> slow = {"--rate", "2000", "--turnaround", "200000"};
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> args;
    std::string shown;
  };
  // The small flash keeps the read short: 524288 bytes at this rate would take over four minutes.
  std::vector<std::string> readOptions = slow;
  readOptions.insert(readOptions.end(), kSmallFlash.begin(), kSmallFlash.end());
  const std::vector<Case> cases = {
      {slow, {"-t", "1", "prog"}, "File: prog.hex\n\n" + kPrompt + kBar + kSuccess},
      {readOptions,
       {"-t", "1", "-r", "back.hex"},
       "File: back.hex\n\n" + kPrompt + "\rReading:     .................... 100%\n" + kSuccess},
  };
  for (const Case& c : cases) {
    // The board's files go to a folder of their own for each case, while quorbel still works in
    // dir, where back.hex is looked for below.
    TempDir scratch;
    SimulatedBoard board(scratch, boardOptions(c.options));
    const RunResult result = runOn(board, c.args);
    EXPECT_EQ(result.status, 0) << c.args[2];
    EXPECT_EQ(result.out, kBanner + c.shown);
    EXPECT_EQ(result.err, "");
  }
  // Erased bytes get no data records, so only the address record and the end of file remain.
  EXPECT_EQ(readFile(dir.file("back.hex")), hexUpperAddress(0x1D00) + kHexEndOfFile)
      << "an erased board";
}

} // namespace
