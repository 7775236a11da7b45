// Every way quorbel can fail, in one table: the message it ends with, the file or port that the
// message names, and the documented status: 1 usage, 2 a failed operation, 3 a port that cannot
// be opened, 128 + n on signal n.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ptypair.h"
#include "quorbeltexts.h"
#include "testsupport.h"

namespace {

// talvorin-sim on a terminal of its own for as long as the test needs it.
class Board {
public:
  // Waits for the simulator's first line of output, which is the path of its terminal. The path is
  // empty if the program did not start, and the caller has to check that.
  explicit Board(const std::vector<std::string>& options)
      : program_(argvOf(options), Sink::pipe(), Sink::discarded()),
        path_(program_.readOutputLine()) {}
  // Ends the simulator at the close of each case, so none is left behind when an assertion returns
  // early.
  ~Board() { program_.stop(SIGTERM); }

  const std::string& path() const { return path_; }

private:
  // Static because it runs in the initializer list, before any member exists.
  static std::vector<std::string> argvOf(const std::vector<std::string>& options) {
    std::vector<std::string> argv{SIM_BIN};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }

  // Must be declared before path_: members are initialized in this order, and path_ is read from
  // the running program.
  BackgroundProgram program_;
  std::string path_;
};

// Where quorbel is pointed for a case.
enum class Port {
  kMissing,    // no such device
  kNoTerminal, // opens, but has no terminal settings
  kLocked,     // a terminal that another process holds
  kSilentLine, // a terminal nobody answers on: enough for what happens before the board
  kBoard,      // talvorin-sim with the case's options
};

// The last two fields have defaults, so a case names them only for a signal or a session of its
// own.
struct Failure {
  const char* why;
  Port port;
  std::vector<std::string> boardOptions;
  std::vector<std::string> args; // the port is added
  std::string ending;            // the output ends with this
  int status;
  // Looked up in the expected ending after PORT is replaced, which checks the table; the
  // comparison with the output then checks the program.
  std::string named;       // what the message names: "PORT" for the port; empty for a fixed text
  int signal = 0;          // sent after a second, while the board is waited for
  bool ownSession = false; // run in a session of its own, without a controlling terminal
};

class QuorbelFailures : public testing::Test {
protected:
  void SetUp() override {
    // Its data starts at offset 0x234 of the program flash, hence 9D000234 as the first difference
    // on a board with nothing loaded.
    writeFile(dir.file("prog.hex"), kProgramAt234);
    // The bytes 02, 00, 00, 04, 1D and 00 add up to 0x23, so the right checksum is 0x100 - 0x23 =
    // 0xDD; DE makes the record invalid.
    writeFile(dir.file("bad.hex"), ":020000041D00DE\n");
    writeFile(dir.file("boot.hex"), kBootFlashOnly);
    // A plain open of a FIFO for reading waits until someone writes, so this case would hang if
    // the program opened it that way before looking at the file type.
    mkfifo(dir.file("fifo.hex").c_str(), 0644);
  }

  RunResult run(const Failure& f, const std::string& port) {
    std::vector<std::string> argv{QUORBEL_BIN};
    argv.insert(argv.end(), f.args.begin(), f.args.end());
    argv.insert(argv.end(), {"-p", port});
    // With --wait, setsid returns the program's own exit status even when it has to fork to get
    // the new session.
    if (f.ownSession) argv.insert(argv.begin(), {findOnPath("setsid"), "--wait"});
    if (f.signal != 0) {
      // Put in front last, so timeout is the outermost command. It sends the signal after one
      // second, and --preserve-status passes on the program's status instead of timeout's own 124.
      const std::string timeout = findOnPath("timeout");
      if (timeout.empty()) return {};
      argv.insert(argv.begin(),
                  {timeout, "--preserve-status", "-s", std::to_string(f.signal), "1"});
    }
    return runProgram(argv, dir.path());
  }

  TempDir dir;
};

TEST_F(QuorbelFailures, EveryFailureNamesWhatFailedAndEndsWithItsStatus) {
  // A path may take PATH_MAX bytes including its terminating null, so this name is too long by
  // itself, before any extension is added.
  const std::string tooLong(PATH_MAX, 'n');
  // The signal cases expect 128 plus the number: 130 for SIGINT (2), 129 for SIGHUP (1) and 143
  // for SIGTERM (15). The request number 2 in --bad-reply and --short-read is the first block
  // after the information request. A flash of 4096 bytes is all bootloader, so even the smallest
  // program is too large for it.
  const std::vector<Failure> failures = {
      {"usage",
       Port::kMissing,
       {},
       {"-w"},
       " Default communication port is /dev/ttyUSB0\n\n",
       1,
       ""},
      {"no such port", Port::kMissing, {}, {"-i"}, "ERROR: opening (\"PORT\")\n", 3, "PORT"},
      {"a port without terminal settings",
       Port::kNoTerminal,
       {},
       {"-i"},
       "ERROR: opening (\"PORT\")\n",
       3,
       "PORT"},
      {"a port held by another process",
       Port::kLocked,
       {},
       {"-i"},
       "ERROR: opening (\"PORT\")\n",
       3,
       "PORT"},
      {"write: no such file",
       Port::kSilentLine,
       {},
       {"prog2"},
       "File \"prog2\" not found\n",
       2,
       "prog2"},
      {"verify: no such file",
       Port::kSilentLine,
       {},
       {"-v", "prog2"},
       "File \"prog2\" not found\n\n",
       2,
       "prog2"},
      {"write: invalid file",
       Port::kSilentLine,
       {},
       {"bad"},
       "Invalid hex file \"bad.hex\" (error: 4)\n",
       2,
       "bad.hex"},
      {"verify: invalid file",
       Port::kSilentLine,
       {},
       {"-v", "bad"},
       "Invalid hex file \"bad.hex\"\n\n",
       2,
       "bad.hex"},
      {"a HEX file that is not a regular file",
       Port::kSilentLine,
       {},
       {"fifo"},
       "File \"fifo.hex\" is not a regular file\n",
       2,
       "fifo.hex"},
      {"a file name longer than a path",
       Port::kSilentLine,
       {},
       {tooLong},
       "characters): \"" + tooLong + "\"\n",
       2,
       tooLong},
      // The texts about the board are fixed; they name no port.
      {"information: a refused reply",
       Port::kBoard,
       {"--info-length", "10"},
       {"-i"},
       "\rSerial Communication error :(\n",
       2,
       ""},
      {"information: the line hangs up",
       Port::kBoard,
       {"--hang-up-after", "0"},
       {"-i"},
       "\rSerial Communication error :(\n",
       2,
       ""},
      {"information: the line hangs up, no controlling terminal",
       Port::kBoard,
       {"--hang-up-after", "0"},
       {"-i"},
       "\rSerial Communication error :(\n",
       2,
       "",
       0,
       true},
      {"write: a block without reply",
       Port::kBoard,
       {"--bad-reply", "2"},
       {"prog"},
       "Failed to program TALVORIN (error: 2)\n",
       2,
       ""},
      {"write: the board reports a failure",
       Port::kBoard,
       {"--end-status", "1"},
       {"prog"},
       "Failed to program TALVORIN (error: 4)\n",
       2,
       ""},
      {"write: the flash keeps nothing",
       Port::kBoard,
       {"--no-stick"},
       {"prog"},
       "Failed to program TALVORIN (error: 5)\n",
       2,
       ""},
      {"verify: a difference",
       Port::kBoard,
       {},
       {"-v", "prog"},
       kVerifying + "Verify failed! First address of failure: 9D000234\n\n",
       2,
       ""},
      {"verify: too large for the flash",
       Port::kBoard,
       {"--flash-size", "4096"},
       {"-v", "prog"},
       kVerifying + "Size is bigger than the available flash memory\n\n",
       2,
       ""},
      {"verify: nothing in the program flash",
       Port::kBoard,
       {},
       {"-v", "boot"},
       kVerifying + "Verify failed! Wrong extended address in hex file\n\n",
       2,
       ""},
      {"verify: a short block",
       Port::kBoard,
       {"--short-read", "2"},
       {"-v", "prog"},
       kVerifying + "Verify failed! Communication problems\n\n",
       2,
       ""},
      {"SIGINT", Port::kBoard, {"--silent"}, {"-i"}, "Press reset to start\n", 130, "", SIGINT},
      {"SIGHUP", Port::kBoard, {"--silent"}, {"-i"}, "Press reset to start\n", 129, "", SIGHUP},
      {"SIGTERM", Port::kBoard, {"--silent"}, {"-i"}, "Press reset to start\n", 143, "", SIGTERM},
  };
  // Checked before the loop because a missing tool would otherwise show up as wrong statuses in
  // the cases that need it.
  if (findOnPath("timeout").empty()) GTEST_SKIP() << "timeout (coreutils) is not installed";
  if (findOnPath("setsid").empty()) GTEST_SKIP() << "setsid (util-linux) is not installed";

  for (const Failure& f : failures) {
    SCOPED_TRACE(f.why);
    // Board and line belong to one pass of the loop, so each case starts with a new terminal and
    // the old one is closed.
    std::unique_ptr<Board> board;
    std::unique_ptr<PtyPair> line;
    int holder = -1;
    std::string port = kMissingPort;
    switch (f.port) {
    case Port::kMissing: break;
    // Opens for reading and writing, but asking it for terminal settings fails.
    case Port::kNoTerminal: port = "/dev/null"; break;
    case Port::kLocked:
      line = std::make_unique<PtyPair>();
      port = line->path();
      // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
      holder = open(port.c_str(), O_RDWR | O_NOCTTY);
      // The lock belongs to this open descriptor, so holder stays open until the run is over;
      // closing it earlier would free the port.
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
      break;
    case Port::kSilentLine:
      line = std::make_unique<PtyPair>();
      port = line->path();
      break;
    case Port::kBoard:
      board = std::make_unique<Board>(f.boardOptions);
      port = board->path();
      ASSERT_FALSE(port.empty()) << "talvorin-sim did not start";
      break;
    }

    const RunResult result = run(f, port);
    std::string ending = f.ending;
    for (size_t at; (at = ending.find("PORT")) != std::string::npos;)
      ending.replace(at, 4, port);
    const std::string named = f.named == "PORT" ? port : f.named;

    EXPECT_EQ(result.status, f.status);
    // Stops the test here, because the subtraction below would wrap for a shorter output and
    // substr would throw.
    ASSERT_GE(result.out.size(), ending.size()) << result.out;
    EXPECT_EQ(result.out.substr(result.out.size() - ending.size()), ending);
    if (!named.empty()) {
      EXPECT_NE(ending.find(named), std::string::npos) << "the message names " << named;
    }
    if (holder >= 0) close(holder);
  }
}

} // namespace
