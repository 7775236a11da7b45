// Reading the board's flash back into a HEX file (-r) as a user does, against the simulated
// board: the file byte for byte, the requests the board saw, and every way the read fails
// without leaving a file behind or touching one that was there.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "quorbelrun.h"
#include "quorbeltexts.h"
#include "testsupport.h"

namespace {

constexpr uint32_t kPhysicalBase = 0x1D000000;
constexpr uint32_t kBlock = 512;
// A board small enough to read fast, large enough to reach past the first 64 KiB:
// 69632 bytes are read, in 136 blocks.
constexpr uint32_t kBoardFlash = 73728;
constexpr uint32_t kReadSpan = kBoardFlash - 4096;

const std::string kReading = "\rReading:     ";
const std::string kReadBar = kReading + "...................." + " 100%\n";

using Flash = std::vector<uint8_t>;

// A program with erased stretches inside it: a full block, an erased block, a block with an
// erased row between data rows, bytes just past 64 KiB, and the last word read.
Flash boardFlash() {
  Flash flash(kReadSpan, 0xFF);
  for (uint32_t i = 0; i < kBlock; ++i)
    flash[i] = static_cast<uint8_t>(i * 7 + 1);
  for (uint32_t i = 0; i < 48; ++i)
    if (i < 16 || i >= 32) flash[2 * kBlock + i] = static_cast<uint8_t>(0x55 ^ i);
  flash[2 * kBlock + 100] = 0x00; // one byte in a row of 0xFF
  for (uint32_t i = 0; i < 4; ++i) {
    flash[0x10000 + i] = static_cast<uint8_t>(0x04 + i);
    flash[kReadSpan - 4 + i] = static_cast<uint8_t>(0xA0 + i);
  }
  return flash;
}

// The file a read of `flash` must give: an extended address for every 64 KiB, a record for
// every row of 16 bytes that holds a byte other than 0xFF, the end.
std::string expectedFile(const Flash& flash) {
  std::string text;
  for (uint32_t row = 0; row < flash.size(); row += 16) {
    if (row % 0x10000 == 0)
      text += hexUpperAddress(static_cast<uint16_t>((kPhysicalBase + row) >> 16));
    const Flash bytes(flash.begin() + row, flash.begin() + row + 16);
    bool erased = true;
    for (uint8_t byte : bytes)
      erased = erased && byte == 0xFF;
    if (!erased) text += hexRecord(0, kPhysicalBase + row, bytes);
  }
  return text + kHexEndOfFile;
}

// The board's log of the information request and one read-block request per block of `span`.
std::string readRequests(uint32_t span, uint32_t blocks = UINT32_MAX) {
  std::string log = "6 2 00000000\n";
  char line[64];
  for (uint32_t start = 0, k = 0; start < span && k < blocks; start += kBlock, ++k) {
    const uint32_t count = span - start < kBlock ? span - start : kBlock;
    snprintf(line, sizeof line, "2 %u %08X\n", count / 4, 0x9D000000 + start);
    log += line;
  }
  return log;
}

// The names in a folder, so that a temporary file left behind shows.
std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr)
    if (entry->d_name[0] != '.') names.insert(entry->d_name);
  if (dir != nullptr) closedir(dir);
  return names;
}

// The file `name` relative to the folder `dirFd`, and the names beside it, by calls relative to
// that folder: the whole path may be longer than a path can be.
std::string readAt(int dirFd, const std::string& name) {
  std::string text;
  const int fd = openat(dirFd, name.c_str(), O_RDONLY);
  char chunk[65536];
  for (ssize_t n; fd >= 0 && (n = read(fd, chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<size_t>(n));
  if (fd >= 0) close(fd);
  return text;
}

std::set<std::string> namesBeside(int dirFd, const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash);
  std::set<std::string> names;
  DIR* dir = fdopendir(openat(dirFd, folder.c_str(), O_RDONLY | O_DIRECTORY));
  while (const dirent* entry = dir != nullptr ? readdir(dir) : nullptr)
    if (entry->d_name[0] != '.') names.insert(entry->d_name);
  if (dir != nullptr) closedir(dir);
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

class ReadBack : public AgainstTheSimulatedBoard {
protected:
  void SetUp() override {
    mkdir(work().c_str(), 0755);
    writeFile(dir.file("board.hex"), expectedFile(boardFlash()));
  }
  // Where quorbel saves; the board's own files are beside it.
  std::string work() const { return dir.file("work"); }
  std::string saved(const std::string& name = "back.hex") const { return work() + "/" + name; }
  // The board holding the program; `options` come last and so win.
  std::vector<std::string> board(const std::vector<std::string>& options = {}) {
    std::vector<std::string> all{"--flash-size", std::to_string(kBoardFlash), "--load",
                                 dir.file("board.hex")};
    all.insert(all.end(), options.begin(), options.end());
    return boardOptions(all);
  }
  // quorbel on the board's terminal, in the folder where it saves.
  RunResult runIn(const SimulatedBoard& board, const std::vector<std::string>& args) {
    return runOn(board, args, work());
  }
};

TEST_F(ReadBack, SavesExactlyTheBoardsBytesWithoutItsErasedRows) {
  SimulatedBoard sim(dir, board());
  const std::string before = settingsText(sim.path());
  const RunResult result = runIn(sim, {"-r", "back.hex"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "File: back.hex\n\n" + kPrompt + kReadBar + kSuccess);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(saved()), expectedFile(boardFlash()));
  EXPECT_EQ(sim.requests(), readRequests(kReadSpan)) << "the requests of a verification";
  EXPECT_EQ(resetPulses(dir.file("rts")).size(), 2u) << "reset again after the success";
  EXPECT_EQ(settingsText(sim.path()), before);
  EXPECT_EQ(namesIn(work()), std::set<std::string>{"back.hex"});

  struct stat status;
  ASSERT_EQ(stat(saved().c_str(), &status), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << "an ordinary file, not a private one";
}

TEST_F(ReadBack, GivesAFileThatVerifiesAndLists) {
  {
    SimulatedBoard sim(dir, board());
    ASSERT_EQ(runIn(sim, {"-r", "back.hex"}).status, 0);
  }
  TempDir again;
  SimulatedBoard sim(again, board());
  const RunResult verify = runIn(sim, {"-v", "back.hex"});
  EXPECT_EQ(verify.status, 0);
  EXPECT_EQ(verify.out, kBanner + "File: back.hex\n\n" + kPrompt + kVerifying + kSuccess);
  EXPECT_EQ(sim.requests(), readRequests(kReadSpan)) << "the last word read is the program's";

  const RunResult listing = runProgram({KESTRIN_BIN, saved(), work() + "/back.s"});
  EXPECT_EQ(listing.status, 0) << listing.out << listing.err;
  const std::string text = readFile(work() + "/back.s");
  const Flash flash = boardFlash();
  char firstWord[32];
  snprintf(firstWord, sizeof firstWord, "0x9D000000\t0x%02X%02X%02X%02X", flash[3], flash[2],
           flash[1], flash[0]);
  EXPECT_NE(text.find(firstWord), std::string::npos) << "the first word";
  EXPECT_NE(text.find("0x9D010000\t0x07060504"), std::string::npos) << "past 64 KiB";
}

TEST_F(ReadBack, UsesTheNameAsTyped) {
  SimulatedBoard sim(dir, board());
  const RunResult result = runIn(sim, {"back", "-r"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "File: back\n\n" + kPrompt + kReadBar + kSuccess);
  EXPECT_EQ(namesIn(work()), std::set<std::string>{"back"}) << "no .hex appended";
}

TEST_F(ReadBack, AFailedReadLeavesNoFileAndAnOldOneAlone) {
  struct Case {
    std::vector<std::string> options;
    std::string shown; // after the prompt
    std::string requests;
    const char* why;
  };
  const std::string failed = "Serial Communication error :(\n";
  const Case cases[] = {
      {{"--bad-checksum", "3"}, kReading + failed, readRequests(kReadSpan, 2), "a corrupt reply"},
      {{"--short-read", "2"}, kReading + failed, readRequests(kReadSpan, 1), "a short block"},
      {{"--stale-read", "3"},
       kReading + failed,
       readRequests(kReadSpan, 2),
       "the second block answered with the first"},
      {{"--hang-up-after", "40"},
       kReading + "....." + failed,
       readRequests(kReadSpan, 39), // 40 replies, the information's among them
       "the line hangs up"},
      {{"--bad-reply", "1"}, kReading + failed, readRequests(0), "no board information"},
      {{"--flash-size", "4096"},
       kReading + "No flash to read: the board reports 4096 Bytes\n",
       readRequests(0),
       "no flash beyond the bootloader's"},
  };
  for (const bool fileWasThere : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.why) + (fileWasThere ? ", over a file" : ""));
      TempDir scratch;
      if (fileWasThere) writeFile(saved(), "the old backup\n");
      {
        SimulatedBoard sim(scratch, board(c.options));
        const RunResult result = runIn(sim, {"-r", "back.hex"});
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, kBanner + "File: back.hex\n\n" + kPrompt + c.shown);
        EXPECT_EQ(sim.requests(), c.requests);
      }
      if (fileWasThere) {
        EXPECT_EQ(readFile(saved()), "the old backup\n");
        EXPECT_EQ(namesIn(work()), std::set<std::string>{"back.hex"});
      } else {
        EXPECT_EQ(namesIn(work()), std::set<std::string>{});
      }
      unlink(saved().c_str());
      unlink(dir.file("rts").c_str());
    }
  }
}

// Whatever signal ends the read (Ctrl-C, Ctrl-\\, a kill, a timer, a resource limit), the
// temporary file goes with it.
TEST_F(ReadBack, AnInterruptedReadLeavesNoFile) {
  for (const int number : endingSignals()) {
    SCOPED_TRACE(strsignal(number));
    writeFile(saved(), "the old backup\n");
    TempDir scratch;
    SimulatedBoard sim(scratch, board({"--rate", "5000"})); // a block takes a tenth of a second
    auto quorbel = start({"-r", "work/back.hex", "-p", sim.path()}, programmerEnvironment());
    ASSERT_TRUE(quorbel->waitForOutput(kReading + ".")) << out();
    EXPECT_EQ(namesIn(work()).size(), 2u) << "the temporary file beside the old one";
    quorbel->signal(number);
    EXPECT_EQ(quorbel->wait(), 128 + number);
    EXPECT_EQ(out(), kBanner + "File: work/back.hex\n\n" + kPrompt + kReading + ".\n");
    EXPECT_EQ(readFile(saved()), "the old backup\n");
    EXPECT_EQ(namesIn(work()), std::set<std::string>{"back.hex"});
    EXPECT_TRUE(lockIsFree(sim.path()));
    unlink(dir.file("rts").c_str());
  }
}

// The temporary name fits whatever the final one is: a name as long as a folder takes, a path
// as long as Linux takes.
TEST_F(ReadBack, SavesUnderANameAsLongAsTheSystemAllows) {
  const int workFd = open(work().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(workFd, 0);
  const std::string names[] = {std::string(NAME_MAX, 'b'), deepName(workFd, PATH_MAX - 1)};
  for (const std::string& name : names) {
    SCOPED_TRACE(std::to_string(name.size()) + " characters");
    TempDir scratch;
    SimulatedBoard sim(scratch, board());
    const RunResult result = runIn(sim, {"-r", name});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out == kBanner + "File: " + name + "\n\n" + kPrompt + kReadBar + kSuccess)
        << result.out.substr(0, 300); // too long to show whole
    EXPECT_TRUE(readAt(workFd, name) == expectedFile(boardFlash()));
    const std::string last = name.substr(name.rfind('/') + 1);
    EXPECT_EQ(namesBeside(workFd, name).count(last), 1u);
    EXPECT_EQ(namesBeside(workFd, name).size(), name == names[0] ? 2u : 1u)
        << "nothing left beside it (the first name sits beside the deep folders)";
    unlink(dir.file("rts").c_str());
  }
  close(workFd);
}

// The file that replaces an older one keeps the older one's mode, private or not, and, where
// quorbel may (as root), its owner and group.
TEST_F(ReadBack, GivesTheNewFileTheModeAndOwnerOfTheOldOne) {
  const uid_t us = geteuid();
  const gid_t ours = getegid();
  const struct {
    mode_t mode;
    uid_t owner;
    gid_t group;
  } cases[] = {
      {0600, us, ours},     // private
      {0640, us, ours},     // for the group
      {0604, us, ours},     // for others, not the group
      {0660, us, ours},     // the group writes it too
      {02750, us, ours},    // the set-group-ID bit, which a change of owner would clear
      {0600, 12345, 12345}, // another user's backup, as root replaces it
      {0640, 12346, 12347}, // owner and group apart
  };
  for (const auto& c : cases) {
    char trace[64];
    snprintf(trace, sizeof trace, "mode %04o of %u:%u", c.mode, c.owner, c.group);
    SCOPED_TRACE(trace);
    if (c.owner != us && us != 0) GTEST_SKIP() << "making a file of another user takes root";
    writeFile(saved(), "the old backup\n");
    ASSERT_EQ(chown(saved().c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(saved().c_str(), c.mode), 0);
    TempDir scratch;
    SimulatedBoard sim(scratch, board());
    const RunResult result = runIn(sim, {"-r", "back.hex"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(readFile(saved()), expectedFile(boardFlash()));
    struct stat status {};
    ASSERT_EQ(stat(saved().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.mode);
    EXPECT_EQ(status.st_uid, c.owner);
    EXPECT_EQ(status.st_gid, c.group);
    unlink(dir.file("rts").c_str());
  }
}

// A file the user may not write is refused, as the shell's ">" would refuse it, although its
// folder would let a new file take its name.
TEST_F(ReadBack, RefusesAFileTheUserMayNotWrite) {
  std::vector<std::string> argv;
  if (geteuid() == 0) {
    const std::string setpriv = findOnPath("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "running as root without setpriv (util-linux) to drop it";
    argv = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(work().c_str(), 0777), 0);
  writeFile(saved("ro.hex"), "the old backup\n");
  ASSERT_EQ(chmod(saved("ro.hex").c_str(), 0444), 0);
  SimulatedBoard sim(dir, board());
  ASSERT_EQ(chmod(sim.path().c_str(), 0666), 0) << "the user may use the port";
  argv.insert(argv.end(), {QUORBEL_BIN, "-r", "ro.hex", "-p", sim.path()});
  const RunResult result = runBounded(argv, work());
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, kBanner + "Cannot write \"ro.hex\": Permission denied\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(sim.requests(), "") << "the board is never woken";
  EXPECT_EQ(readFile(saved("ro.hex")), "the old backup\n");
  EXPECT_EQ(modeOf(saved("ro.hex")), 0444u);
  EXPECT_EQ(namesIn(work()), std::set<std::string>{"ro.hex"});
}

// Another user's file that nobody may write: in an open folder it is replaced with its group,
// which nobody belongs to, though not its owner; in a sticky folder such as /tmp, which lets
// only its owner replace it, it is refused before the board is woken.
TEST_F(ReadBack, ReplacesAnotherUsersFileOnlyWhereTheFolderLetsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "making a file of another user takes root";
  const std::string setpriv = findOnPath("setpriv");
  if (setpriv.empty()) GTEST_SKIP() << "setpriv (util-linux), to run quorbel as nobody, is missing";
  // The board's reset goes through the interposer in the build folder, which nobody must reach.
  const RunResult reach = runProgram(
      {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "test", "-r", MODEMLINES_LIB});
  if (reach.status != 0)
    GTEST_SKIP() << "nobody cannot read " << MODEMLINES_LIB
                 << ": a folder above the build is closed to other users";
  const struct {
    const char* why;
    mode_t folderMode;
    int status;
    std::string shown; // after the banner
    bool replaced;
  } cases[] = {
      {"an open folder", 0777, 0, "File: shared.hex\n\n" + kPrompt + kReadBar + kSuccess, true},
      {"a sticky folder", 01777, 2, "Cannot write \"shared.hex\": Operation not permitted\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0) << "nobody logs the reset line here";
    ASSERT_EQ(chmod(work().c_str(), c.folderMode), 0);
    writeFile(saved("shared.hex"), "the old backup\n");
    ASSERT_EQ(chown(saved("shared.hex").c_str(), 12346, 12345), 0);
    ASSERT_EQ(chmod(saved("shared.hex").c_str(), 0666), 0);
    TempDir scratch;
    SimulatedBoard sim(scratch, board());
    ASSERT_EQ(chmod(sim.path().c_str(), 0666), 0) << "nobody may use the port";
    chmod(dir.file("reset").c_str(), 0666);
    const RunResult result =
        runBounded({setpriv, "--reuid=65534", "--regid=65534", "--groups=12345", QUORBEL_BIN, "-r",
                    "shared.hex", "-p", sim.path()},
                   work(), programmerEnvironment());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, kBanner + c.shown);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(sim.requests(), c.replaced ? readRequests(kReadSpan) : "");
    struct stat status {};
    ASSERT_EQ(stat(saved("shared.hex").c_str(), &status), 0);
    EXPECT_EQ(readFile(saved("shared.hex")),
              c.replaced ? expectedFile(boardFlash()) : "the old backup\n");
    EXPECT_EQ(status.st_uid, c.replaced ? 65534u : 12346u);
    EXPECT_EQ(status.st_gid, 12345u);
    EXPECT_EQ(namesIn(work()), std::set<std::string>{"shared.hex"});
    unlink(saved("shared.hex").c_str());
    unlink(dir.file("rts").c_str());
  }
}

// A name that cannot be written fails before the board is woken.
TEST_F(ReadBack, RefusesANameItCannotWrite) {
  mkdir(saved("folder").c_str(), 0755);
  symlink("back.hex", saved("link").c_str());
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"nowhere/back.hex", "Cannot write \"nowhere/back.hex\": No such file or directory\n"},
      {"folder", "Cannot write \"folder\": it exists and is not a regular file\n"},
      {"link", "Cannot write \"link\": it exists and is not a regular file\n"},
      {"/dev/null", "Cannot write \"/dev/null\": it exists and is not a regular file\n"},
  };
  for (const Case& c : cases) {
    TempDir scratch;
    SimulatedBoard sim(scratch, board());
    const RunResult result = runIn(sim, {"-r", c.name});
    EXPECT_EQ(result.status, 2) << c.name;
    EXPECT_EQ(result.out, kBanner + c.shown) << c.name;
    EXPECT_EQ(sim.requests(), "") << c.name;
    EXPECT_EQ(namesIn(work()), (std::set<std::string>{"folder", "link"})) << c.name;
  }
}

} // namespace
