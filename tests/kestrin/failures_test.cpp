// Every way kestrin can fail, in one table: what it prints (byte for byte), the file that the
// message names, the status 1, and what it leaves on disk.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport.h"

namespace {

using namespace std::string_literals;

// Two words at 0x9D000000.
const std::string kProgram = ":020000041D00DD\n:080000000000000008000003ED\n:00000001FF\n";

std::string announced(const std::string& input, const std::string& map) {
  return "Input files:\n  " + input + "\n  " + map;
}

// A program whose every word is a branch to a target of its own: one more than the target
// table holds.
std::string programWithTooManyTargets() {
  // beq $zero,$zero to the next word, 16 words to a record.
  return hexFileOfWords(std::vector<uint32_t>(1048576, 0x10000000), 0x1D000000, 16);
}

struct Failure {
  const char* why;
  std::function<void(const TempDir&)> setUp;
  std::vector<std::string> args;
  std::string out;     // standard output, exactly
  std::string named;   // the file the message is about
  const char* listing; // the listing file the run must leave empty, or nullptr for none at all
};

// kestrin in `dir`, or through a shell that first runs `shellPrefix` (to limit what it may write).
RunResult run(const TempDir& dir, const std::vector<std::string>& args,
              const std::string& shellPrefix = "") {
  std::vector<std::string> argv{KESTRIN_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  if (shellPrefix.empty()) return runProgram(argv, dir.path());
  std::string command = shellPrefix + " exec";
  for (const std::string& arg : argv)
    command += " '" + arg + "'";
  return runProgram({"/bin/sh", "-c", command}, dir.path());
}

auto files(std::vector<std::pair<std::string, std::string>> contents) {
  return [contents](const TempDir& dir) {
    for (const auto& [name, text] : contents)
      writeFile(dir.file(name), text);
  };
}

TEST(KestrinFailures, EveryFailureNamesItsFileAndEndsWithStatus1) {
  const std::string tooLong(PATH_MAX, 'n');
  const Failure failures[] = {
      {"the input under neither name",
       files({}),
       {"prog"},
       "\nFile \"prog\" not found\n\n",
       "prog",
       nullptr},
      {"a folder is no input",
       [](const TempDir& d) { mkdir(d.file("dir.hex").c_str(), 0755); },
       {"dir.hex"},
       "\nFile \"dir.hex\" not found\n\n",
       "dir.hex",
       nullptr},
      {"a line too short",
       files({{"bad.hex", ":020000041D00DD\n:0000\n"}}),
       {"bad.hex"},
       announced("bad.hex", "bad.map") + "Invalid HEX file \n",
       "bad.hex",
       "bad.hex.s"},
      {"a segment address record",
       files({{"bad.hex", ":020000021000EC\n"}}),
       {"bad.hex"},
       announced("bad.hex", "bad.map") + "Invalid HEX file \n",
       "bad.hex",
       "bad.hex.s"},
      {"a line without its colon",
       files({{"bad.hex", "020000041D00DD\n"}}),
       {"bad.hex"},
       announced("bad.hex", "bad.map") + "Invalid HEX file \n",
       "bad.hex",
       "bad.hex.s"},
      {"a checksum that does not hold",
       files({{"bad.hex", ":020000041D00DE\n"}}),
       {"bad.hex"},
       announced("bad.hex", "bad.map") + "Invalid HEX file \n",
       "bad.hex",
       "bad.hex.s"},
      {"a digit that is not hexadecimal",
       files({{"bad.hex", ":020000041D0GDD\n"}}),
       {"bad.hex"},
       announced("bad.hex", "bad.map") + "Invalid HEX file \n",
       "bad.hex",
       "bad.hex.s"},
      {"CR-only line ends",
       files({{"bad.hex", ":020000041D00DD\r:080000000000000008000003ED\r:00000001FF\r"}}),
       {"bad.hex"},
       announced("bad.hex", "bad.map") + "Invalid HEX file \n",
       "bad.hex",
       "bad.hex.s"},
      {"a NUL and garbage after a record",
       files({{"bad.hex", ":020000041D00DD\n:080000000000000008000003ED\0garbage\n"s}}),
       {"bad.hex"},
       announced("bad.hex", "bad.map") + "Invalid HEX file \n",
       "bad.hex",
       "bad.hex.s"},
      {"an extended address record of no bytes",
       files({{"bad.hex", ":00DF00041D07!!\n:080000000000000008000003ED\n"}}),
       {"bad.hex"},
       announced("bad.hex", "bad.map") + "Invalid HEX file \n",
       "bad.hex",
       "bad.hex.s"},
      {"an end-of-file record of one byte",
       files({{"bad.hex", kProgram + ":01000001FE\n"}}),
       {"bad.hex"},
       announced("bad.hex", "bad.map") + "Invalid HEX file \n",
       "bad.hex",
       "bad.hex.s"},
      {"an input name longer than a path",
       files({}),
       {tooLong},
       "\nFile name too long: \"" + tooLong + "\"\n\n",
       tooLong,
       nullptr},
      {"an output name longer than a path",
       files({{"prog.hex", kProgram}}),
       {"prog.hex", tooLong},
       "\nFile name too long: \"" + tooLong + "\"\n\n",
       tooLong,
       nullptr},
      {"an output in a folder that does not exist",
       files({{"prog.hex", kProgram}}),
       {"prog.hex", "gone/out.s"},
       announced("prog.hex", "prog.map") +
           "\nCannot create output file \"gone/out.s\": No such file or directory\n\n",
       "gone/out.s",
       nullptr},
      {"an output that is a folder",
       [](const TempDir& d) {
         writeFile(d.file("prog.hex"), kProgram);
         mkdir(d.file("out.s").c_str(), 0755);
       },
       {"prog.hex", "out.s"},
       announced("prog.hex", "prog.map") +
           "\nCannot create output file \"out.s\": Is a directory\n\n",
       "out.s",
       nullptr},
      {"an output that is the input",
       files({{"prog.hex", kProgram}}),
       {"prog.hex", "./prog.hex"},
       announced("prog.hex", "prog.map") +
           "\nOutput file \"./prog.hex\" is an input file; nothing written\n\n",
       "./prog.hex",
       nullptr},
      {"an output that is the map through a link",
       [](const TempDir& d) {
         writeFile(d.file("prog.hex"), kProgram);
         writeFile(d.file("prog.map"), "map\n");
         symlink("prog.map", d.file("out.s").c_str());
       },
       {"prog.hex", "out.s"},
       announced("prog.hex", "prog.map") +
           "\nOutput file \"out.s\" is an input file; nothing written\n\n",
       "out.s",
       nullptr},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.why);
    const TempDir dir;
    f.setUp(dir);
    const std::string input = f.args[0];
    const std::string before = fileExists(dir.file(input)) ? readFile(dir.file(input)) : "";

    const RunResult result = run(dir, f.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, f.out);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(f.named), std::string::npos) << "the message names no file";
    if (f.listing != nullptr) {
      EXPECT_EQ(readFile(dir.file(f.listing)), "") << "the listing is left empty";
    } else {
      EXPECT_FALSE(fileExists(dir.file("prog.hex.s")) || fileExists(dir.file("prog.s")))
          << "no listing is created";
    }
    if (!before.empty()) {
      EXPECT_EQ(readFile(dir.file(input)), before) << "the input is untouched";
    }
  }
}

// The listing stops at a file size limit: the write fails, and the run must not say it worked.
TEST(KestrinFailures, ReportsAListingThatCannotBeWritten) {
  const TempDir dir;
  writeFile(dir.file("big.hex"),
            readFile(TEST_DATA_DIR "/fixtures/armstrong-01_Blink/01_Blink.X.production.hex"));
  const RunResult result = run(dir, {"big.hex", "big.s"}, "ulimit -f 8; trap '' XFSZ;");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, announced("big.hex", "big.map") +
                            " (Not found! Continuing without it!)\nOutput file:\n  big.s\n\n"
                            "\nCannot write output file \"big.s\"\n\n");
}

// Validation reads a pipe to its end, and nothing is left for the two passes.
TEST(KestrinFailures, RefusesAnInputThatCannotBeReadAgain) {
  const TempDir dir;
  writeFile(dir.file("prog.hex"), kProgram);
  const RunResult result = run(dir, {"/dev/stdin", "out.s"}, "cat prog.hex |");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, announced("/dev/stdin", "/dev/stdin.map") +
                            " (Not found! Continuing without it!)\nOutput file:\n  out.s\n\n"
                            "\nCannot read input file \"/dev/stdin\" again: Illegal seek\n\n");
  EXPECT_EQ(readFile(dir.file("out.s")), "") << "no line of the listing is written";
}

TEST(KestrinFailures, StopsBeforeTheListingWhenTheTargetsOverflowTheirTable) {
  const TempDir dir;
  writeFile(dir.file("huge.hex"), programWithTooManyTargets());
  const RunResult result = run(dir, {"huge.hex"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            announced("huge.hex", "huge.map") +
                " (Not found! Continuing without it!)\nOutput file:\n  huge.hex.s\n\n"
                "Too many branch and jump targets in \"huge.hex\": more than 1048575\n\n");
  EXPECT_EQ(readFile(dir.file("huge.hex.s")), "") << "no line of the listing is written";
}

} // namespace
