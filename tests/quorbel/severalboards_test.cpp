// Several boards at once, each on its own simulated board: the outcome lines that name their
// ports, a board that fails alone, the highest status, and a stop signal passed on to all.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "boards.h"
#include "quorbelrun.h"
#include "quorbeltexts.h"
#include "terminal.h"
#include "testsupport.h"

namespace {

// The bytes of kProgramAt234 as the board's saved flash holds them.
constexpr char kProgramBytes[] = "12345678";

class SeveralBoards : public Quorbel {
protected:
  // Boards that greet when their terminal is opened: the interposer's one FIFO could not tell
  // whose reset it reports.
  SimulatedBoard& addBoard(const std::vector<std::string>& options = {}) {
    boards.push_back(std::make_unique<SimulatedBoard>(
        dir.file("board" + std::to_string(boards.size())), options));
    return *boards.back();
  }
  // The operation's arguments, then a -p for every board.
  RunResult runOnAll(std::vector<std::string> args) {
    for (const auto& board : boards)
      args.insert(args.end(), {"-p", board->path()});
    return run(args);
  }
  bool holdsTheProgram(size_t board) {
    return boards[board]->savedFlash().find(kProgramBytes) != std::string::npos;
  }

  std::vector<std::unique_ptr<SimulatedBoard>> boards;
};

TEST_F(SeveralBoards, WritesEveryBoardAndNamesEachPortInItsOutcome) {
  writeFile(dir.file("prog.hex"), kProgramAt234);
  addBoard({"--rate", "11520"});
  addBoard({"--rate", "11520"});
  const RunResult result = runOnAll({"prog"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "File: prog.hex\n\n" + boards[0]->path() + ": Success :)\n" +
                            boards[1]->path() + ": Success :)\n");
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(holdsTheProgram(0));
  EXPECT_TRUE(holdsTheProgram(1));
}

TEST_F(SeveralBoards, ABoardThatRefusesWritesOrFallsSilentFailsAlone) {
  writeFile(dir.file("prog.hex"), kProgramAt234);
  addBoard({"--rate", "11520"});
  addBoard({"--rate", "11520", "--bad-reply", "3"}); // the write of the second block
  addBoard({"--rate", "11520", "--silent"});
  addBoard({"--rate", "11520"});
  const RunResult result = runOnAll({"-t", "1", "prog"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, kBanner + "File: prog.hex\n\n" + boards[0]->path() + ": Success :)\n" +
                            boards[1]->path() + ": Failed to program TALVORIN (error: 2)\n" +
                            boards[2]->path() + ": Serial Communication error :(\n" +
                            boards[3]->path() + ": Success :)\n");
  EXPECT_EQ(result.err, boards[1]->path() + ": The write-block request at 0x9D000200" +
                            kNoValidReply + "\n" + boards[2]->path() +
                            ": nothing received for 1 second (the limit set by -t)\n" +
                            boards[2]->path() + ": " + kNoGreeting + "\n");
  EXPECT_TRUE(holdsTheProgram(0));
  EXPECT_FALSE(holdsTheProgram(1));
  EXPECT_TRUE(holdsTheProgram(3));
}

// On a terminal a line per board shows what it is at, drawn again over itself, and gives way
// to the outcome lines at the end.
TEST_F(SeveralBoards, ShowsALineForEachBoardOnATerminal) {
  writeFile(dir.file("prog.hex"), kThreeBlocks);
  addBoard({"--rate", "2000"});
  addBoard({"--rate", "2000"});
  const AttachedRun shown =
      runAttached({QUORBEL_BIN, "prog", "-p", boards[0]->path(), "-p", boards[1]->path()},
                  dir.path(), Attached::kOutputTerminal);
  EXPECT_EQ(shown.status, 0);
  const std::string up = "\033[2A";
  const std::string line = "\r\033[K";
  EXPECT_NE(shown.attached.find(up + line + boards[0]->path() + ": Programming: ."),
            std::string::npos)
      << shown.attached;
  EXPECT_NE(shown.attached.find(line + boards[1]->path() + ": Verifying:   ... "),
            std::string::npos)
      << shown.attached;
  const std::string outcome =
      up + "\r\033[J" + boards[0]->path() + ": Success :)\n" + boards[1]->path() + ": Success :)\n";
  ASSERT_GE(shown.attached.size(), outcome.size());
  EXPECT_EQ(shown.attached.substr(shown.attached.size() - outcome.size()), outcome);
}

TEST_F(SeveralBoards, TheStatusIsTheHighestOfAnyBoard) {
  addBoard();
  const RunResult result = run({"-i", "-p", boards[0]->path(), "-p", kMissingPort});
  EXPECT_EQ(result.status, 3);
  std::string info;
  for (const std::string& line : outcomeLines(kExampleBoardInfo))
    info += boards[0]->path() + ": " + line + "\n";
  EXPECT_EQ(result.out,
            kBanner + info + kMissingPort + ": ERROR: opening (\"" + kMissingPort + "\")\n");
}

TEST_F(SeveralBoards, VerifiesEveryBoard) {
  writeFile(dir.file("prog.hex"), kProgramAt234);
  addBoard({"--load", dir.file("prog.hex")});
  addBoard();
  const RunResult result = runOnAll({"-v", "prog"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, kBanner + "File: prog.hex\n\n" + boards[0]->path() + ": Success :)\n" +
                            boards[1]->path() +
                            ": Verify failed! First address of failure: " + "9D000234\n");
}

TEST_F(SeveralBoards, AFileThatCannotBeLoadedTouchesNoBoard) {
  addBoard();
  addBoard();
  const RunResult result = runOnAll({"absent"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, kBanner + "File \"absent\" not found\n");
  EXPECT_EQ(boards[0]->requests(), "");
  EXPECT_EQ(boards[1]->requests(), "");
}

TEST_F(SeveralBoards, AStopSignalStopsEveryBoardAndGivesEachPortBack) {
  addBoard({"--silent"});
  addBoard({"--silent"});
  auto quorbel = start({"-i", "-p", boards[0]->path(), "-p", boards[1]->path()});
  usleep(300000); // both boards are being waited for: nothing shows it on a pipe
  quorbel->signal(SIGTERM);
  EXPECT_EQ(quorbel->wait(), 143);
  EXPECT_EQ(out(), kBanner + boards[0]->path() + ": " + kPrompt + "\n" + boards[1]->path() + ": " +
                       kPrompt + "\n");
  EXPECT_TRUE(lockIsFree(boards[0]->path()));
  EXPECT_TRUE(lockIsFree(boards[1]->path()));
}

// What a board's output on a pipe becomes once the prompt and the bars are taken away.
TEST(BoardOutcome, KeepsWhatFollowsThePromptAndTheBars) {
  struct Case {
    std::string output;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {kPrompt + kBar + kSuccess, {"Success :)"}},
      {kPrompt + "\rProgramming: .....Failed to program TALVORIN (error: 2)\n",
       {"Failed to program TALVORIN (error: 2)"}},
      {kPrompt + kBar + "Failed to program TALVORIN (error: 5)\n",
       {"Failed to program TALVORIN (error: 5)"}},
      {kPrompt + "\rSerial Communication error :(\n", {"Serial Communication error :("}},
      {kPrompt + kVerifying + kSuccess, {"Success :)"}},
      {kPrompt + "\r- BL Version : X\n\n- Flash size : 1\n\n",
       {"- BL Version : X", "- Flash size : 1"}},
      {kPrompt + "\n", {"Press reset to start"}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcomeLines(c.output), c.lines) << c.output;
  EXPECT_EQ(currentLine(kPrompt + "\rProgramming: ...."), "Programming: ....");
  EXPECT_EQ(currentLine(kPrompt + kBar), "Verifying:   ... ");
  EXPECT_EQ(currentLine(kPrompt + kBar + kSuccess), "Verifying:   ... Success :)");
}

} // namespace
