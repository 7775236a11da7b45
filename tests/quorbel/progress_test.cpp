// How far a verification or a read-back has come, as a user at a terminal sees it: the
// percentage and, once it can be told, the time left, after what the line already says, erased
// before the outcome, so that the screen ends as it always did. Into a pipe, the bytes are
// those that quorbel always wrote.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "progress.h"
#include "quorbelrun.h"
#include "quorbeltexts.h"
#include "terminal.h"
#include "testsupport.h"

namespace {

TEST(ProgressText, ShowsThePercentageAndTheTimeLeftOnceASecondHasGoneBy) {
  struct Case {
    uint32_t done, total;
    int64_t elapsedMs;
    const char* text;
  };
  const Case cases[] = {
      {0, 4, 5000, "0%"},                   // nothing through: no pace to go by
      {1, 4, 0, "25%"},                     //
      {1, 4, 999, "25%"},                   // under a second: too soon to tell
      {1, 4, 1000, "25% (0:03 left)"},      // three more blocks at a second each
      {3, 4, 3000, "75% (0:01 left)"},      //
      {2, 3, 1001, "66% (0:01 left)"},      // half a second left is shown as a whole one
      {1, 1016, 1000, "0% (16:55 left)"},   // 1015 seconds
      {1, 2, 7200000, "50% (120:00 left)"}, // minutes beyond the hour
      {4, 4, 5000, "100%"},                 // done: nothing left to tell
  };
  for (const Case& c : cases) {
    char text[kProgressTextSize];
    const size_t length = formatProgress(text, sizeof text, c.done, c.total, c.elapsedMs);
    EXPECT_EQ(std::string(text, length), c.text) << c.done << " of " << c.total;
    EXPECT_EQ(length, strlen(text));
  }
  char small[4];
  EXPECT_EQ(formatProgress(small, sizeof small, 1, 4, 5000), 3u);
  EXPECT_STREQ(small, "25%") << "cut to the buffer";
}

// Four blocks: words at offsets 0x000, 0x200, 0x400 and 0x600 (span 1540 bytes).
const std::string kFourBlocks = hexUpperAddress(0x1D00) +
                                hexRecord(0, 0x0000, {0x01, 0x02, 0x03, 0x04}) +
                                hexRecord(0, 0x0200, {0x05, 0x06, 0x07, 0x08}) +
                                hexRecord(0, 0x0400, {0x09, 0x0A, 0x0B, 0x0C}) +
                                hexRecord(0, 0x0600, {0x0D, 0x0E, 0x0F, 0x10}) + kHexEndOfFile;

// The same program with another third word: the first two blocks match it.
const std::string kOtherThirdBlock = hexUpperAddress(0x1D00) +
                                     hexRecord(0, 0x0000, {0x01, 0x02, 0x03, 0x04}) +
                                     hexRecord(0, 0x0200, {0x05, 0x06, 0x07, 0x08}) +
                                     hexRecord(0, 0x0400, {0x99, 0x0A, 0x0B, 0x0C}) +
                                     hexRecord(0, 0x0600, {0x0D, 0x0E, 0x0F, 0x10}) + kHexEndOfFile;

// A flash of which a read-back takes four blocks.
const std::vector<std::string> kFourBlockFlash = {"--flash-size", "6144"};

const std::string kReadingBar = "\rReading:     ...................." + std::string(" 100%\n");

struct Case {
  const char* why;
  std::vector<std::string> boardOptions; // "PROGRAM" and "OTHER" stand for the files' paths
  std::vector<std::string> args;         // the port is added
  int status;
  std::string shown;                 // after the banner: every byte quorbel always wrote
  std::string before;                // the line's text that the progress follows
  std::vector<std::string> progress; // on the terminal after it, in this order
};

class Progress : public testing::Test {
protected:
  void SetUp() override {
    writeFile(dir.file("prog.hex"), kFourBlocks);
    writeFile(dir.file("other.hex"), kOtherThirdBlock);
  }

  AttachedRun run(const Case& c, Attached which, AttachedWatch watch = nullptr) {
    TempDir boardDir;
    std::vector<std::string> options = c.boardOptions;
    for (std::string& option : options) {
      if (option == "PROGRAM") option = dir.file("prog.hex");
      if (option == "OTHER") option = dir.file("other.hex");
    }
    SimulatedBoard board(boardDir, options); // greets whenever its terminal is opened
    return runAttachedOn(board, c.args, dir.path(), which, std::move(watch));
  }

  TempDir dir;
};

TEST_F(Progress, AppearsOnATerminalAndIsErasedBeforeTheOutcome) {
  const std::string file = "File: prog.hex\n\n" + kPrompt;
  const std::vector<Case> cases = {
      {"write: the verification after the dots",
       {},
       {"prog"},
       0,
       file + kBar + kSuccess,
       "Verifying:   ... ",
       {"25%", "50%", "75%", "100%"}},
      {"verify",
       {"--load", "PROGRAM"},
       {"-v", "prog"},
       0,
       file + kVerifying + kSuccess,
       "Wait... ",
       {"25%", "50%", "75%", "100%"}},
      {"verify: a difference in the third block",
       {"--load", "OTHER"},
       {"-v", "prog"},
       2,
       file + kVerifying + "Verify failed! First address of failure: 9D000400\n\n",
       "Wait... ",
       {"25%", "50%"}},
      {"verify: a difference in the first block",
       {},
       {"-v", "prog"},
       2,
       file + kVerifying + "Verify failed! First address of failure: 9D000000\n\n",
       "Wait... ",
       {}},
      {"verify: the third read fails",
       {"--load", "PROGRAM", "--short-read", "4"},
       {"-v", "prog"},
       2,
       file + kVerifying + "Verify failed! Communication problems\n\n",
       "Wait... ",
       {"25%", "50%"}},
      {"read-back: behind the dots",
       kFourBlockFlash,
       {"-r", "back.hex"},
       0,
       "File: back.hex\n\n" + kPrompt + kReadingBar + kSuccess,
       "Reading:     .....",
       {" 25%", " 50%", " 75%", " 100%"}},
      {"a slow line: the time left",
       {"--load", "PROGRAM", "--rate", "1000"}, // a block takes half a second at least
       {"-v", "prog"},
       0,
       file + kVerifying + kSuccess,
       "Wait... ",
       {"25%", "50%", "% (0:0", " left)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string today = kBanner + c.shown;

    const AttachedRun piped = run(c, Attached::kOutputPipe);
    EXPECT_EQ(piped.status, c.status);
    EXPECT_EQ(piped.attached, today) << "into a pipe, nothing changes";
    EXPECT_EQ(piped.file.empty(), c.status == 0) << "a failure is explained: " << piped.file;

    const AttachedRun shown = run(c, Attached::kOutputTerminal);
    EXPECT_EQ(shown.status, c.status);
    EXPECT_EQ(shown.file, piped.file);
    EXPECT_EQ(screenOf(shown.attached), screenOf(today)) << "the screen ends as it always did";
    size_t at = shown.attached.find(c.before);
    ASSERT_NE(at, std::string::npos) << shown.attached;
    for (const std::string& text : c.progress) {
      at = shown.attached.find(text, at);
      EXPECT_NE(at, std::string::npos) << "shows " << text << " in " << shown.attached;
    }
    if (c.progress.empty()) {
      EXPECT_EQ(shown.attached, onTerminal(today))
          << "a failure in the first block leaves nothing to erase";
    }
  }
}

// The 20 dots of a write are drawn as before; the progress begins after them.
TEST_F(Progress, LeavesTheBarOfAWriteAsItWas) {
  const Case write = {"write", {}, {"prog"}, 0, "", "", {}};
  const AttachedRun shown = run(write, Attached::kOutputTerminal);
  const std::string bar = onTerminal(kBanner + "File: prog.hex\n\n" + kPrompt + kBar);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.attached.substr(0, bar.size()), bar);
}

std::string lastLineShown(const std::string& bytes) {
  const std::string screen = screenOf(bytes);
  return screen.substr(screen.rfind('\n') + 1);
}

bool endsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// What takes the prompt's place on a terminal covers it whole, however short it is: while the
// board is written the screen shows "Programming: ", not "Programming: o start".
TEST_F(Progress, WhatFollowsThePromptLeavesNothingOfIt) {
  // `shown`: the line the screen shows once `before` is written.
  const std::vector<Case> cases = {
      {"write", {}, {"prog"}, 0, "Programming:", "Programming: ", {}},
      {"read-back", kFourBlockFlash, {"-r", "back.hex"}, 0, "Reading:", "Reading:     ", {}},
      {"verify",
       {"--load", "PROGRAM"},
       {"-v", "prog"},
       0,
       "Verifying TALVORIN flash. Wait...",
       "Wait... ",
       {}},
      {"information", {}, {"-i"}, 0, "System info:", "System info:          ", {}},
      {"no board information",
       {"--bad-checksum", "1"},
       {"-i"},
       2,
       "Serial Communication error :(",
       "error :(",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const AttachedRun shown = run(c, Attached::kOutputTerminal);
    EXPECT_EQ(shown.status, c.status);
    const size_t prompt = shown.attached.find(kPrompt);
    ASSERT_NE(prompt, std::string::npos) << shown.attached;
    const size_t lead = shown.attached.find(c.before, prompt);
    ASSERT_NE(lead, std::string::npos) << shown.attached;
    const std::string line = lastLineShown(shown.attached.substr(0, lead + c.before.size()));
    EXPECT_EQ(line, c.shown);
  }
}

// On a terminal a failure after dots stands on a line of its own; without dots, and into a
// pipe, it follows on the same line, as it always did.
TEST_F(Progress, AFailureAfterTheDotsStartsItsOwnLine) {
  struct Failure {
    Case run;
    std::string piped;  // the end of what a pipe receives
    std::string screen; // the end of what a screen shows
  };
  const std::string failed = "Failed to program TALVORIN (error: 2)\n";
  const std::string noInformation = "Serial Communication error :(\n";
  std::vector<std::string> readFails = kFourBlockFlash;
  readFails.insert(readFails.end(), {"--bad-checksum", "3"});
  const std::vector<Failure> failures = {
      {{"write: the second block", {"--bad-checksum", "3"}, {"prog"}, 2, "", "", {}},
       "\rProgramming: ....." + failed,
       "\nProgramming: .....\n" + failed},
      {{"write: the first block", {"--bad-checksum", "2"}, {"prog"}, 2, "", "", {}},
       "\rProgramming: " + failed,
       "\nProgramming: " + failed},
      {{"read-back: the second block", readFails, {"-r", "back.hex"}, 2, "", "", {}},
       "\rReading:     ....." + noInformation,
       "\nReading:     .....\n" + noInformation},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.run.why);
    const AttachedRun piped = run(f.run, Attached::kOutputPipe);
    EXPECT_EQ(piped.status, 2);
    EXPECT_TRUE(endsWith(piped.attached, f.piped)) << piped.attached;
    const AttachedRun shown = run(f.run, Attached::kOutputTerminal);
    EXPECT_EQ(shown.status, 2);
    EXPECT_TRUE(endsWith(screenOf(shown.attached), f.screen)) << screenOf(shown.attached);
  }
}

// Stopped on a terminal, the open line is ended and a line says why; a pipe gets the line's
// end alone, as it always did.
TEST_F(Progress, AStopOnATerminalEndsTheLineAndSaysSo) {
  const std::pair<int, std::string> stops[] = {{SIGINT, "interrupted\n"},
                                               {SIGTERM, "interrupted by SIGTERM\n"}};
  const Case slowWrite = {"", {"--rate", "1000"}, {"prog"}, 0, "", "", {}};
  for (const auto& [number, said] : stops) {
    SCOPED_TRACE(strsignal(number));
    for (const Attached which : {Attached::kOutputTerminal, Attached::kOutputPipe}) {
      const AttachedRun stopped =
          run(slowWrite, which, [number = number](pid_t pid, const std::string& bytes) {
            if (bytes.find("Programming: .") == std::string::npos) return false;
            kill(pid, number);
            return true;
          });
      EXPECT_EQ(stopped.status, 128 + number);
      const std::string bar = stopped.attached.substr(stopped.attached.rfind(kProgramming));
      const std::string ending = which == Attached::kOutputTerminal ? "\n" + said : "\n";
      ASSERT_TRUE(endsWith(bar, ending)) << bar;
      const std::string dots =
          bar.substr(kProgramming.size(), bar.size() - kProgramming.size() - ending.size());
      EXPECT_EQ(dots.find_first_not_of('.'), std::string::npos) << bar;
      EXPECT_EQ(stopped.file, "");
    }
  }
}

} // namespace
