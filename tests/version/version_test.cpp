// --version of every program, and the version that the changelog and the manual pages give.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

// Runs the real programs with --version and compares output, exit status and side effects with the
// version text the build passes in. The same text is then looked for in the changelog and the
// manual pages. The table of programs feeds both checks, so a new row is tested for its output and
// for its page.
const std::string kVersion = PROJECT_VERSION_TEXT;

// The name is more than a label: it is the first word expected in the output and the file name of
// the manual page.
struct Program {
  const char* name;
  const char* path;
};

const Program kPrograms[] = {
    {"kestrin", KESTRIN_BIN},
    {"quorbel", QUORBEL_BIN},
    {"talvorin-sim", SIM_BIN},
};

// A folder that cannot be opened gives an empty list, just like an empty one.
std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

// Without a newline, find gives npos and substr returns the whole text.
std::string firstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// Bounded, so a program that went on to its real work fails the test instead of hanging it.
RunResult runInFolder(const std::vector<std::string>& argv, const std::string& cwd) {
  // The output files get a folder of their own, because a test may check that cwd stayed empty.
  TempDir sinks;
  BackgroundProgram program(argv, Sink::file(sinks.file("out")), Sink::file(sinks.file("err")), {},
                            cwd);
  const int status = program.wait(20000);
  return {status, readFile(sinks.file("out")), readFile(sinks.file("err"))};
}

TEST(Version, EveryProgramPrintsItsNameAndTheProjectVersionAndTouchesNothing) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    TempDir work;
    const RunResult run = runInFolder({program.path, "--version"}, work.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(firstLine(run.out), std::string(program.name) + " " + kVersion);
    // Comparing the whole output also rules out anything printed after the licence line.
    EXPECT_EQ(run.out, firstLine(run.out) + "\nReleased under the MIT License\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(entriesOf(work.path()).empty()) << "a file was left in the working folder";
  }
}

// talvorin-sim, a tool of the tests, treats its version like its help and does not check.
TEST(Version, AVersionThatStandardOutputCannotTakeIsAFailure) {
  struct Case {
    const char* path;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {KESTRIN_BIN, 1, ""},
      {QUORBEL_BIN, 2, "Cannot write standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TempDir sinks;
    // Opening /dev/full succeeds but writing to it fails with "No space left on device", so the
    // program meets the error only when its output is written.
    BackgroundProgram program({c.path, "--version"}, Sink::file("/dev/full"),
                              Sink::file(sinks.file("err")));
    EXPECT_EQ(program.wait(20000), c.status);
    EXPECT_EQ(readFile(sinks.file("err")), c.err);
  }
}

TEST(Version, AFileNamedLikeTheOptionIsListedThroughItsPath) {
  TempDir work;
  writeFile(work.file("--version"), hexFileOfWords({0x00000000, 0x03E00008}, 0x1D000000));
  // The leading "./" keeps the argument from starting with dashes, so it is taken as a path and
  // not as the option.
  const RunResult run = runInFolder({KESTRIN_BIN, "./--version"}, work.path());
  EXPECT_EQ(run.status, 0) << run.out;
  ASSERT_TRUE(fileExists(work.file("--version.s")));
  // The second word lies 4 bytes after 0x1D000000, and the listing shows it at 0x9D000004, the
  // same place with the top address bit set.
  EXPECT_NE(readFile(work.file("--version.s")).find("0x9D000004\t0x03E00008\tjr\t$ra\n"),
            std::string::npos)
      << readFile(work.file("--version.s"));
}

TEST(Version, TheNewestChangelogEntryAndEveryManualPageCarryTheProjectVersion) {
  const std::string news = readFile(std::string(SOURCE_DIR) + "/NEWS");
  EXPECT_EQ(firstLine(news), "talvorin-tools (" + kVersion + ") unstable; urgency=medium");
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const std::string page = readFile(std::string(SOURCE_DIR) + "/man/" + program.name + ".1");
    // The closing quote is part of the search, so a page for a longer version that merely begins
    // with this one does not pass.
    EXPECT_NE(firstLine(page).find("\"talvorin-tools " + kVersion + "\""), std::string::npos)
        << firstLine(page);
  }
}

} // namespace
