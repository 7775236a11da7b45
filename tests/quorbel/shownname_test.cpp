// Port and file names in quorbel's messages, as a user sees them: shown as both tools show names,
// so that a name cannot act on the user's terminal.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fastclock.h"
#include "ptypair.h"
#include "quorbelrun.h"
#include "quorbeltexts.h"
#include "testsupport.h"

namespace {

using namespace std::string_literals;

// Names that quorbel's messages show, with what they show them as.
const std::string kTitle = "\x1b]0;owned\a"s;
const std::string kTitleShown = "\\033]0;owned\\a";

std::string repeated(const std::string& text, size_t times) {
  std::string all;
  for (size_t i = 0; i < times; ++i)
    all += text;
  return all;
}

using ShownNames = Quorbel;

TEST_F(ShownNames, AreEscapedInEveryMessageAboutAFile) {
  PtyPair pty;
  writeFile(dir.file("bad" + kTitle + ".hex"), ":020000041D00DE\n");
  ASSERT_EQ(mkfifo(dir.file("fifo\r.hex").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.file("dir\\x").c_str(), 0755), 0);
  const struct {
    std::vector<std::string> args; // the port is added
    std::string shown;             // after the banner
  } cases[] = {
      {{"prog" + kTitle}, "File \"prog" + kTitleShown + "\" not found\n"},
      {{"-v", "prog\n"}, "File \"prog\\n\" not found\n\n"},
      {{"bad" + kTitle},
       "File: bad" + kTitleShown + ".hex\n\nInvalid hex file \"bad" + kTitleShown +
           ".hex\" (error: 4)\n"},
      {{"-v", "bad" + kTitle + ".hex"},
       "File: bad" + kTitleShown + ".hex\n\nInvalid hex file \"bad" + kTitleShown + ".hex\"\n\n"},
      {{"fifo\r"}, "File \"fifo\\r.hex\" is not a regular file\n"},
      {{"-r", "nowhere\x7f/back.hex"},
       "Cannot write \"nowhere\\177/back.hex\": No such file or directory\n"},
      {{"-r", "dir\\x"}, "Cannot write \"dir\\\\x\": it exists and is not a regular file\n"},
      {{"-r", std::string(PATH_MAX, '\t')},
       "File name too long (more than " + std::to_string(PATH_MAX - 1) + " characters): \"" +
           repeated("\\t", PATH_MAX) + "\"\n"},
      {{"gr\xc3\xbc\xc3\x9f"
        "e"},
       "File \"gr\xc3\xbc\xc3\x9f"
       "e\" not found\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-p", pty.path()});
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 2) << c.shown.substr(0, 100);
    EXPECT_TRUE(result.out == kBanner + c.shown) << result.out.substr(0, 300);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(ShownNames, AreEscapedInEveryMessageAboutAPort) {
  PtyPair pty, silent;
  const std::string locked = dir.file("locked" + kTitle);
  const std::string quiet = dir.file("quiet\x1b[8m");
  ASSERT_EQ(symlink(pty.path().c_str(), locked.c_str()), 0);
  ASSERT_EQ(symlink(silent.path().c_str(), quiet.c_str()), 0);
  writeFile(dir.file("plain\nfile"), "not a terminal\n");
  const int holder = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const std::string shownDir = dir.path(); // a temporary folder's name is plain
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out; // after the banner
    std::string err; // how it begins
  } cases[] = {
      {{"-i", "-p", dir.file("no\x1b[2Jport")},
       3,
       "ERROR: opening (\"" + shownDir + "/no\\033[2Jport\")\n",
       shownDir + "/no\\033[2Jport: No such file or directory; "},
      {{"-i", "-p", dir.file("plain\nfile")},
       3,
       "ERROR: opening (\"" + shownDir + "/plain\\nfile\")\n",
       shownDir + "/plain\\nfile: not a serial device (Inappropriate ioctl for device)\n"},
      {{"-i", "-p", locked},
       3,
       "ERROR: opening (\"" + shownDir + "/locked" + kTitleShown + "\")\n",
       shownDir + "/locked" + kTitleShown + " is already being used\n"},
      {{"-t", "1", "-i", "-p", quiet},
       2,
       kPrompt + "\rSerial Communication error :(\n",
       shownDir + "/quiet\\033[8m: nothing received for 1 second (the limit set by -t)\n"},
  };
  for (const auto& c : cases) {
    const RunResult result = run(c.args, fastClockEnvironment());
    EXPECT_EQ(result.status, c.status) << c.err;
    EXPECT_EQ(result.out, kBanner + c.out);
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << "nothing raw after it either";
  }
  close(holder);
}

} // namespace
