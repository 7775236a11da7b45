// Writing and verifying programs as a user does: the built quorbel against the simulated board
// on a pseudo-terminal, comparing standard output byte for byte, the board's log of requests,
// its flash as it saves it at its end, and the reset pulses. The table of outcomes holds one
// row for each message and status that the driver gives a write or a verification; which
// fault of the board leads to which of them is the flash image's own table (flash_test).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "preload.h"
#include "quorbelrun.h"
#include "quorbeltexts.h"
#include "testsupport.h"

namespace {

using namespace std::string_literals;
using Flash = std::vector<uint8_t>;

constexpr uint32_t kFlashBytes = 524288; // the simulated board's program flash
constexpr uint32_t kPhysicalBase = 0x1D000000;
constexpr uint32_t kBlock = 512;

const std::string kInfoRequest = "6 2 00000000\n";

// ---- programs ----

struct Program {
  Flash bytes = Flash(kFlashBytes, 0xFF);
  uint32_t maxAddress = 0;

  uint32_t span() const { return ((maxAddress - kPhysicalBase) & ~3u) + 4; }
};

uint32_t hexAt(const std::string& line, size_t at, size_t digits) {
  return static_cast<uint32_t>(std::stoul(line.substr(at, digits), nullptr, 16));
}

// The program-flash bytes of HEX text, as a board's flash holds them after a write.
Program programOf(const std::string& text) {
  Program program;
  std::istringstream lines(text);
  uint32_t upper = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 11 || line[0] != ':') continue;
    const uint32_t count = hexAt(line, 1, 2), type = hexAt(line, 7, 2);
    const uint32_t address = upper << 16 | hexAt(line, 3, 4);
    if (type == 4) upper = hexAt(line, 9, 4);
    if (type != 0 || address < kPhysicalBase || address >= kPhysicalBase + kFlashBytes) continue;
    for (uint32_t j = 0; j < count; ++j)
      program.bytes.at(address - kPhysicalBase + j) =
          static_cast<uint8_t>(hexAt(line, 9 + 2 * j, 2));
    program.maxAddress = std::max(program.maxAddress, address + count - 1);
  }
  return program;
}

Program readProgram(const std::string& path) {
  return programOf(readFile(path));
}

Flash flashOf(SimulatedBoard& board) {
  return programOf(board.savedFlash()).bytes;
}

// A HEX file of the bytes that differ from erased flash, at most 16 to a record and none
// erased at either end of one, so that the file reaches exactly as far as the flash.
std::string hexFileOf(const Flash& flash) {
  std::string text;
  uint32_t upper = UINT32_MAX;
  const auto erased = [](uint8_t byte) { return byte == 0xFF; };
  for (uint32_t row = 0; row < flash.size(); row += 16) {
    const uint8_t* first = std::find_if_not(&flash[row], &flash[row] + 16, erased);
    const uint8_t* end = &flash[row] + 16;
    while (end > first && erased(end[-1]))
      --end;
    if (first == end) continue;
    const uint32_t address = kPhysicalBase + static_cast<uint32_t>(first - flash.data());
    if (address >> 16 != upper) {
      upper = address >> 16;
      text += hexUpperAddress(static_cast<uint16_t>(upper));
    }
    text += hexRecord(0, address, Flash(first, end));
  }
  return text + kHexEndOfFile;
}

// The board's log of a whole write: information, every block, every read, the end.
std::vector<std::string> writeLog(const Program& program) {
  std::vector<std::string> written{kInfoRequest}, read;
  char line[64];
  const uint32_t span = program.span();
  for (uint32_t start = 0; start < span; start += kBlock) {
    const uint32_t count = std::min(kBlock, span - start);
    const uint8_t* block = program.bytes.data() + start;
    const bool blank = std::all_of(block, block + count, [](uint8_t byte) { return byte == 0xFF; });
    snprintf(line, sizeof line, "%d %u %08X\n", blank ? 4 : 3, count / 4, 0x9D000000 + start);
    written.push_back(line);
    snprintf(line, sizeof line, "2 %u %08X\n", count / 4, 0x9D000000 + start);
    read.push_back(line);
  }
  written.insert(written.end(), read.begin(), read.end());
  snprintf(line, sizeof line, "5 257 %08X\n", span);
  written.push_back(line);
  return written;
}

// The board's log of a verification alone.
std::vector<std::string> verifyLog(const Program& program) {
  std::vector<std::string> log{kInfoRequest};
  for (const std::string& line : writeLog(program))
    if (line[0] == '2') log.push_back(line);
  return log;
}

std::string joined(const std::vector<std::string>& lines, size_t count = SIZE_MAX) {
  std::string text;
  for (size_t i = 0; i < lines.size() && i < count; ++i)
    text += lines[i];
  return text;
}

// Where two flash contents first differ, for a readable failure; -1 when they are equal.
long firstDifference(const Flash& a, const Flash& b) {
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return at.first == a.end() && at.second == b.end() ? -1 : at.first - a.begin();
}

// Every board greets after the programmer's reset pulse, which the interposer reports.
class Programmer : public AgainstTheSimulatedBoard {
protected:
  std::string folder(const std::string& name) const { return dir.file(name); }
  // The board's options, "PROGRAM" standing for the flash that the test wrote to board.hex,
  // with the reset FIFO that makes the board greet.
  std::vector<std::string> withProgram(std::vector<std::string> options) {
    for (std::string& option : options)
      if (option == "PROGRAM") option = dir.file("board.hex");
    return boardOptions(options);
  }
};

// ---- real programs ----

// A real program, and what of it lies outside the program flash: the count and the runs.
struct RealProgram {
  const char* name;
  std::string path;
  std::string leftOutCount = ""; // empty: nothing
  std::string leftOutRuns = "";
};

void PrintTo(const RealProgram& p, std::ostream* os) {
  *os << p.name;
}

// What a write ("written") or a verification ("verified") says of the bytes it leaves out.
std::string leftOutNote(const RealProgram& p, const std::string& verb) {
  if (p.leftOutCount.empty()) return "";
  return unreachableNote(p.leftOutCount, verb, p.leftOutRuns);
}

const RealProgram kRealPrograms[] = {
    {"example", EXAMPLES_DIR "/blink.hex"},
    {"mx170", TEST_DATA_DIR "/fixtures/tmindenhall-mx170/PIC32MX.X.production.hex", "464 bytes",
     "0x1FC00000-0x1FC00183 (boot flash), 0x1FC00380-0x1FC0038F (boot flash), "
     "0x1FC00480-0x1FC004AB (boot flash), 0x1FC00BF0-0x1FC00BFF (boot flash)"},
    {"mx360", TEST_DATA_DIR "/fixtures/darsolano-can_spi_demo/pic32_mcp2515.hex", "544 bytes",
     "0x1FC00000-0x1FC0000F (boot flash), 0x1FC00380-0x1FC0038F (boot flash), "
     "0x1FC00490-0x1FC0066F (boot flash), 0x1FC01180-0x1FC0118F (boot flash), "
     "0x1FC01300-0x1FC01307 (boot flash), 0x1FC02FF4-0x1FC02FFB (configuration words)"},
};

class RealPrograms : public Programmer, public testing::WithParamInterface<RealProgram> {};

TEST_P(RealPrograms, AreWrittenAndThenVerifiedOnTheirOwn) {
  writeFile(dir.file("prog.hex"), readFile(GetParam().path));
  const Program program = readProgram(GetParam().path);
  ASSERT_GT(program.maxAddress, kPhysicalBase);

  SimulatedBoard written(folder("write"), boardOptions());
  const RunResult write = runOn(written, {"prog"});
  EXPECT_EQ(write.status, 0);
  EXPECT_EQ(write.out, kBanner + "File: prog.hex\n\n" + kPrompt + kBar + kSuccess);
  EXPECT_EQ(write.err, leftOutNote(GetParam(), "written"));
  EXPECT_EQ(written.requests(), joined(writeLog(program)));
  EXPECT_EQ(firstDifference(flashOf(written), program.bytes), -1);

  SimulatedBoard verified(folder("verify"), boardOptions({"--load", written.flashFile()}));
  const RunResult verify = runOn(verified, {"-v", "prog.hex"});
  EXPECT_EQ(verify.status, 0);
  EXPECT_EQ(verify.out, kBanner + "File: prog.hex\n\n" + kPrompt + kVerifying + kSuccess);
  EXPECT_EQ(verify.err, leftOutNote(GetParam(), "verified"));
  EXPECT_EQ(verified.requests(), joined(verifyLog(program)));
}

INSTANTIATE_TEST_SUITE_P(Files, RealPrograms, testing::ValuesIn(kRealPrograms),
                         [](const testing::TestParamInfo<RealProgram>& info) {
                           return std::string(info.param.name);
                         });

// The program written again by another tool (long records, CR LF, a start address at the end)
// goes into the flash as its original does, and a board loaded from it verifies against it.
TEST_F(Programmer, WritesAndVerifiesARewrittenProgramLikeItsOriginal) {
  const std::string original = TEST_DATA_DIR "/fixtures/tmindenhall-mx170/PIC32MX.X.production.hex";
  const Program program = readProgram(original);
  writeFile(dir.file("original.hex"), readFile(original));
  const std::vector<HexLayout> layouts = rewriteLayouts();
  for (size_t i = 0; i < layouts.size(); ++i) {
    SCOPED_TRACE(layouts[i].name);
    const std::string name = "prog" + std::to_string(i) + ".hex";
    writeFile(dir.file(name), rewrittenHex(readFile(original), layouts[i]));

    SimulatedBoard written(folder("write" + std::to_string(i)), boardOptions());
    const RunResult write = runOn(written, {name});
    EXPECT_EQ(write.status, 0);
    EXPECT_EQ(write.out, kBanner + "File: " + name + "\n\n" + kPrompt + kBar + kSuccess);
    EXPECT_EQ(written.requests(), joined(writeLog(program)));
    EXPECT_EQ(firstDifference(flashOf(written), program.bytes), -1);

    SimulatedBoard loaded(folder("verify" + std::to_string(i)),
                          boardOptions({"--load", dir.file(name)}));
    const RunResult verify = runOn(loaded, {"-v", "original.hex"});
    EXPECT_EQ(verify.status, 0);
    EXPECT_EQ(verify.out, kBanner + "File: original.hex\n\n" + kPrompt + kVerifying + kSuccess);
  }
}

// A board whose flash holds the 16 KB program with one byte changed.
TEST_F(Programmer, VerifyReportsTheFirstAddressThatDiffers) {
  const std::string file = TEST_DATA_DIR "/fixtures/tmindenhall-mx170/PIC32MX.X.production.hex";
  writeFile(dir.file("prog.hex"), readFile(file));
  const Program program = readProgram(file);
  struct Case {
    uint32_t offset;
    std::string shown;
  };
  const Case cases[] = {
      {0x234, "9D000234"},
      {0x000, "9D000000"},
      {0x20000, "9D020000"}, // in an erased stretch: compared with 0xFF all the same
      {program.maxAddress - kPhysicalBase, "9D03F767"},
  };
  for (const Case& c : cases) {
    const size_t reads = c.offset / kBlock + 1; // up to the block that differs
    Flash board = program.bytes;
    board[c.offset] ^= 0x5A;
    writeFile(dir.file("board.hex"), hexFileOf(board));
    SimulatedBoard verified(folder("board" + c.shown), withProgram({"--load", "PROGRAM"}));
    const RunResult result = runOn(verified, {"-v", "prog"});
    EXPECT_EQ(result.status, 2) << c.shown;
    EXPECT_EQ(result.out, kBanner + "File: prog.hex\n\n" + kPrompt + kVerifying +
                              "Verify failed! First address of failure: " + c.shown + "\n\n");
    // What differs, and what to try.
    char bytes[64];
    snprintf(bytes, sizeof bytes, "0x%02X at 0x%s where the file has 0x%02X", board[c.offset],
             c.shown.c_str(), program.bytes[c.offset]);
    // After the note of the boot flash's bytes, which it cannot compare.
    EXPECT_EQ(result.err, leftOutNote(kRealPrograms[1], "verified") + "The board's flash holds " +
                              std::string(bytes) +
                              ": the board holds another program, or another build of this one;"
                              " write this file (quorbel -w), or verify the file that was"
                              " written\n");
    EXPECT_EQ(verified.requests(), joined(verifyLog(program), 1 + reads)) << c.shown;
    EXPECT_EQ(firstDifference(flashOf(verified), board), -1) << "a verification changes nothing";
  }
}

// ---- every outcome of a write or a verification ----

// Four blocks: data, erased, data, and one word (span 1540). Requests: 1 information,
// 2 to 5 the blocks, 6 to 9 the reads, 10 the end of programming.
const Program& fourBlocks() {
  static const Program program = [] {
    Program p;
    for (uint32_t i = 0; i < 512; ++i) {
      p.bytes[i] = static_cast<uint8_t>(i * 7);
      p.bytes[1024 + i] = static_cast<uint8_t>(0x55 ^ i);
    }
    p.bytes[1536] = 0x04;
    p.bytes[1537] = 0x05;
    p.maxAddress = kPhysicalBase + 1537;
    return p;
  }();
  return program;
}

Flash firstBlocksOf(const Program& program, uint32_t blocks) {
  Flash flash(kFlashBytes, 0xFF);
  std::copy_n(program.bytes.begin(), std::min(blocks * kBlock, kFlashBytes), flash.begin());
  return flash;
}

const std::string kBadChecksum = ":020000041D00DD\n:0400000001020304F3\n:00000001FF\n";

struct Outcome {
  const char* why;
  std::vector<std::string> options; // of the board; "PROGRAM" loads it with the program
  std::vector<std::string> args;    // of quorbel, before the port
  std::string file;                 // prog.hex; empty: the four blocks
  int status;
  std::string shown;   // after the banner, "File: prog.hex\n\n" and the prompt
  size_t requests;     // lines of the board's log: of the whole write (-w) or verification (-v)
  uint32_t blocksHeld; // leading blocks of the program in the board's flash at the end
  std::string explanation = ""; // the line on standard error; empty: none
  std::string note = "";        // on standard error before it: the bytes left out
};

const std::string kWriteFailed = "Failed to program TALVORIN (error: ";

// The four blocks' program on a board of 5632 bytes.
const std::string kOverTheLimit =
    "The program reaches 0x1D000601, beyond the 1536 bytes of flash the board has for programs"
    " (5632 less the 4096 its bootloader keeps); nothing was sent: link it for this board's PIC32";

const Outcome kOutcomes[] = {
    {"a write", {}, {"-w", "prog"}, "", 0, kBar + kSuccess, 10, 4},
    {"a block reply with a bad checksum: the dots of the blocks before stay",
     {"--bad-checksum", "3"},
     {"prog"},
     "",
     2,
     kProgramming + "....." + kWriteFailed + "2)\n",
     3,
     2,
     "The blank-block request at 0x9D000200" + kNoValidReply},
    {"a bad end-of-programming reply",
     {"--bad-reply", "10"},
     {"prog"},
     "",
     2,
     kBar + kWriteFailed + "3)\n",
     10,
     4,
     "The end-of-programming request" + kNoValidReply},
    {"end-of-programming status 1",
     {"--end-status", "1"},
     {"prog"},
     "",
     2,
     kBar + kWriteFailed + "4)\n",
     10,
     4,
     "The board reported at the end of programming that its flash was not written: " + kTryAgain},
    {"writes that do not stick",
     {"--no-stick"},
     {"prog"},
     "",
     2,
     kBar + kWriteFailed + "5)\n",
     6,
     0,
     "The block at 0x9D000000 read back differs from what was written: the board's flash did not"
     " keep it; " +
         kTryAgain},
    {"a program one word over the limit",
     {"--flash-size", "5632"},
     {"prog"},
     "",
     2,
     kProgramming + kWriteFailed + "1)\n",
     1,
     0,
     kOverTheLimit},
    {"no board information",
     {"--bad-checksum", "1"},
     {"prog"},
     "",
     2,
     kProgramming + "Serial Communication error :(\n",
     1,
     0,
     "The information request" + kNoValidReply},
    {"a verification", {"--load", "PROGRAM"}, {"-v", "prog"}, "", 0, kVerifying + kSuccess, 5, 4},
    {"a short read",
     {"--short-read", "3", "--load", "PROGRAM"},
     {"-v", "prog"},
     "",
     2,
     kVerifying + "Verify failed! Communication problems\n\n",
     3,
     4,
     "The read-block request at 0x9D000200" + kNoValidReply},
    {"a read reply that answers the read before it",
     {"--stale-read", "3", "--load", "PROGRAM"},
     {"-v", "prog"},
     "",
     2,
     kVerifying + "Verify failed! Communication problems\n\n",
     3,
     4,
     "The read-block request at 0x9D000200" + kNoValidReply},
    {"a program one word over the limit",
     {"--flash-size", "5632", "--load", "PROGRAM"},
     {"-v", "prog"},
     "",
     2,
     kVerifying + "Size is bigger than the available flash memory\n\n",
     1,
     4,
     kOverTheLimit},
    {"no byte for the program flash",
     {},
     {"-v", "prog"},
     kBootFlashOnly,
     2,
     kVerifying + "Verify failed! Wrong extended address in hex file\n\n",
     1,
     0,
     "The file holds no byte for the program flash (0x1D000000 to 0x1D07FFFF); nothing was sent:"
     " link it for this board's PIC32",
     bootFlashOnlyNote("verified")},
    {"no board information",
     {"--bad-checksum", "1"},
     {"-v", "prog"},
     "",
     2,
     "\rSerial Communication error :(\n",
     1,
     0,
     "The information request" + kNoValidReply},
};

void PrintTo(const Outcome& c, std::ostream* os) {
  *os << c.args[0] << ": " << c.why;
}

class Outcomes : public Programmer, public testing::WithParamInterface<Outcome> {};

TEST_P(Outcomes, ShowTheirMessageAndEndWithTheirStatus) {
  const Outcome& c = GetParam();
  writeFile(dir.file("board.hex"), hexFileOf(fourBlocks().bytes));
  writeFile(dir.file("prog.hex"), c.file.empty() ? readFile(dir.file("board.hex")) : c.file);
  const Program program = readProgram(dir.file("board.hex"));
  ASSERT_EQ(program.maxAddress, fourBlocks().maxAddress);

  SimulatedBoard board(folder("board"), withProgram(c.options));
  const RunResult result = runOn(board, c.args);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, kBanner + "File: prog.hex\n\n" + kPrompt + c.shown);
  EXPECT_EQ(result.err, c.note + (c.explanation.empty() ? "" : c.explanation + "\n"));
  const bool verifyOnly = c.args[0] == "-v";
  EXPECT_EQ(board.requests(),
            joined(verifyOnly ? verifyLog(program) : writeLog(program), c.requests));
  EXPECT_EQ(firstDifference(flashOf(board), firstBlocksOf(program, c.blocksHeld)), -1);
  EXPECT_EQ(resetPulses(dir.file("rts")).size(), c.status == 0 ? 2u : 1u)
      << "reset again only after a success";
}

INSTANTIATE_TEST_SUITE_P(Board, Outcomes, testing::ValuesIn(kOutcomes),
                         [](const testing::TestParamInfo<Outcome>& info) {
                           return "case" + std::to_string(info.index);
                         });

// Valid when validated, changed when read again to be loaded, as by a build that writes the
// file while it is being programmed. Which changes the loader finds is its own table
// (flash_test); here one stands for them all, for both operations.
TEST_F(Programmer, AFileWrittenAnewWhileItLoadsNeverReachesTheBoard) {
  writeFile(dir.file("changed.hex"), kBadChecksum);
  const std::vector<std::string> env =
      withPreload({"TALVORIN_REWRITE_FILE=" + dir.file("prog.hex"),
                   "TALVORIN_REWRITE_FROM=" + dir.file("changed.hex")},
                  REWRITE_SEAM_LIB);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"prog"}, "Invalid hex file \"prog.hex\" (error: 4)\n"},
      {{"-v", "prog"}, "Invalid hex file \"prog.hex\"\n\n"},
  };
  for (const auto& [args, shown] : cases) {
    writeFile(dir.file("prog.hex"), hexFileOf(fourBlocks().bytes));
    SimulatedBoard board(folder("board" + args[0]), boardOptions());
    std::vector<std::string> withPort = args;
    withPort.insert(withPort.end(), {"-p", board.path()});
    const RunResult result = run(withPort, env);
    EXPECT_EQ(readFile(dir.file("prog.hex")), kBadChecksum) << "not rewritten: " << args[0];
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_EQ(result.out, kBanner + "File: prog.hex\n\n" + shown) << args[0];
    EXPECT_EQ(result.err, "") << args[0];
    EXPECT_EQ(board.requests(), "") << args[0];
  }
}

TEST_F(Programmer, VerifiesABoardLoadedFromTheSameFile) {
  // Records after the end-of-file record count for the board as for the programmer.
  const std::string file = hexUpperAddress(0x1D00) + hexRecord(0, 0, countingBytes(16, 1)) +
                           kHexEndOfFile + hexRecord(0, 0x0010, countingBytes(16, 0x80));
  writeFile(dir.file("prog.hex"), file);
  SimulatedBoard board(folder("board"), boardOptions({"--load", dir.file("prog.hex")}));
  const RunResult result = runOn(board, {"-v", "prog"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "File: prog.hex\n\n" + kPrompt + kVerifying + kSuccess);
}

// ---- the name of the HEX file ----

// One word that tells which file was written.
std::string programMarked(uint8_t mark) {
  return hexUpperAddress(0x1D00) + hexRecord(0, 0, {mark, 0x00, 0x00, 0x10}) + kHexEndOfFile;
}

TEST_F(Programmer, OpensTheNameAsTypedOrWithHexAppended) {
  struct Case {
    std::vector<std::pair<std::string, uint8_t>> files; // name, mark
    std::vector<std::string> args;
    std::string opened; // empty: not found
    int mark;
    const char* why;
  };
  const Case cases[] = {
      {{{"prog.hex", 1}}, {"prog"}, "prog.hex", 1, ".hex appended"},
      {{{"prog.hex", 1}}, {"prog."}, "prog.hex", 1, "a final dot goes first"},
      {{{"prog", 2}, {"prog.hex", 1}}, {"prog"}, "prog", 2, "the name as typed comes first"},
      {{{"prog.hex.hex", 3}}, {"prog.hex"}, "prog.hex.hex", 3, "even after .hex"},
      {{{".hex", 4}}, {""}, ".hex", 4, "the empty name"},
      {{{"prog.hex", 1}}, {"-v", "prog"}, "prog.hex", 1, "verify: .hex appended"},
      {{{"prog.hex", 1}}, {"other"}, "", 0, "write: not found"},
      {{{"prog.hex", 1}}, {"-v", "other."}, "", 0, "verify: not found"},
  };
  for (const Case& c : cases) {
    TempDir scratch;
    for (const auto& [name, mark] : c.files)
      writeFile(scratch.file(name), programMarked(mark));
    const bool verifyOnly = c.args[0] == "-v";
    const std::string typed = c.args.back();
    SimulatedBoard board(
        scratch.file("board"),
        boardOptions(verifyOnly ? std::vector<std::string>{"--load", scratch.file(c.files[0].first)}
                                : std::vector<std::string>{}));
    const RunResult result = runOn(board, c.args, scratch.path());
    std::string shown;
    if (c.opened.empty())
      shown = "File \"" + typed + "\" not found\n" + (verifyOnly ? "\n" : "");
    else
      shown = "File: " + c.opened + "\n\n" + kPrompt + (verifyOnly ? kVerifying : kBar) + kSuccess;
    EXPECT_EQ(result.status, c.opened.empty() ? 2 : 0) << c.why;
    EXPECT_EQ(result.out, kBanner + shown) << c.why;
    if (c.opened.empty()) {
      EXPECT_EQ(board.requests(), "") << "the board is never asked: " << c.why;
    } else if (!verifyOnly) {
      EXPECT_EQ(flashOf(board)[0], c.mark) << c.why;
    }
  }
}

TEST_F(Programmer, WritesAProgramWhoseNameIsAsLongAsLinuxAllows) {
  const int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  const std::string withHex = deepName(dirFd, PATH_MAX - 1 - 4) + ".hex";
  ASSERT_EQ(withHex.size(), static_cast<size_t>(PATH_MAX - 1));
  const int file = openat(dirFd, withHex.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(file, 0) << "the folders could not be made";
  const std::string program = programMarked(7);
  ASSERT_EQ(write(file, program.data(), program.size()), static_cast<ssize_t>(program.size()));
  close(file);
  close(dirFd);

  const std::string typedNames[] = {withHex, withHex.substr(0, withHex.size() - 4)};
  for (const std::string& typed : typedNames) {
    SimulatedBoard board(folder("board" + std::to_string(typed.size())), boardOptions());
    const RunResult result = runOn(board, {typed});
    EXPECT_EQ(result.status, 0) << typed.size() << " characters typed";
    EXPECT_EQ(result.out, kBanner + "File: " + withHex + "\n\n" + kPrompt + kBar + kSuccess);
    EXPECT_EQ(flashOf(board)[0], 7);
  }
}

} // namespace
