// The simulated board's command line, greeting and information reply, over its terminal.
#include "simboard.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const Bytes kInformationRequest = {0x06, 0x00, 0x02, 0x00};

std::string linkTarget(const std::string& link) {
  char target[PATH_MAX] = {};
  const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

Bytes little32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// The 21 bytes of an information reply.
Bytes information(uint32_t flash, uint32_t ram, uint32_t user, uint32_t extra, uint8_t minor,
                  uint8_t major, uint8_t id, uint8_t core, uint8_t periph) {
  Bytes reply;
  for (uint32_t value : {flash, ram, user, extra}) {
    const Bytes bytes = little32(value);
    reply.insert(reply.end(), bytes.begin(), bytes.end());
  }
  reply.insert(reply.end(), {minor, major, id, core, periph});
  return reply;
}

// The tests' own framing is the oracle below; it must hold the wire examples.
TEST(SimFraming, TestFramingHoldsTheWireExamples) {
  struct Case {
    const char* payload;
    const char* wire;
  };
  const Case cases[] = {
      {"06 00 02 00", "55 55 55 55 06 00 02 00 F8 04"},
      {"", "55 55 55 55 00 04"},
      {"AB", "55 55 55 55 AB 05 55 04"}, // checksum 0x55 escaped
      {"04 00 80 00 00 00 00 9D", "55 55 55 55 05 04 00 80 00 00 00 00 9D DF 04"},
      {"05 00 01 01 00 10 00 00", "55 55 55 55 05 05 00 01 01 00 10 00 00 E9 04"},
      {"03 00 01 00 00 00 00 9D 12 34 56 78",
       "55 55 55 55 03 00 01 00 00 00 00 9D 12 34 56 78 4B 04"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(framePacket(hexBytes(c.payload)), hexBytes(c.wire)) << c.payload;
    Bytes stored;
    EXPECT_EQ(unframePacket(hexBytes(c.wire), &stored),
              static_cast<int>(hexBytes(c.payload).size()) + 1);
  }
  Bytes stored;
  EXPECT_EQ(unframePacket(hexBytes("55 01 FE 04"), &stored), -2);
  EXPECT_EQ(unframePacket(hexBytes("04"), &stored), -2);
  EXPECT_EQ(unframePacket(hexBytes("12 34 55 55 01 FF 04"), &stored), 2);
}

TEST(SimCommandLine, FirstLineIsTheTerminalAndTheLinkPointsToIt) {
  TempDir dir;
  const std::string link = dir.file("talvorin");
  {
    SimBoard board({"--link", link});
    EXPECT_EQ(board.firstLine().rfind("/dev/pts/", 0), 0u) << board.firstLine();
    EXPECT_EQ(linkTarget(link), board.firstLine());
    EXPECT_EQ(board.stop(SIGTERM), 0);
  }
  EXPECT_FALSE(fileExists(link)) << "the link outlives the board";
}

// A board that must refuse to start: one that runs instead is stopped after a few seconds and
// fails the test.
RunResult runRefused(const std::vector<std::string>& argv) {
  TempDir outputs;
  RunResult result;
  {
    BackgroundProgram program(argv, Sink::file(outputs.file("out")),
                              Sink::file(outputs.file("err")));
    result.status = program.wait(5000);
    if (result.status < 0) {
      ADD_FAILURE() << "still running: not refused";
      program.stop(SIGTERM);
    }
  }
  result.out = readFile(outputs.file("out"));
  result.err = readFile(outputs.file("err"));
  return result;
}

// A /dev/pts/N that no terminal has now.
std::string goneTerminal() {
  for (int number = 4095;; --number) {
    const std::string path = "/dev/pts/" + std::to_string(number);
    if (!fileExists(path)) return path;
  }
}

// A board's link left behind leads to a terminal that is gone: the next board takes it over,
// and removes it at its end.
TEST(SimCommandLine, LinkTakesOverALinkToATerminalThatIsGone) {
  TempDir dir;
  const std::string link = dir.file("talvorin");
  ASSERT_EQ(symlink(goneTerminal().c_str(), link.c_str()), 0);
  {
    SimBoard board({"--link", link});
    EXPECT_EQ(linkTarget(link), board.path());
    EXPECT_EQ(board.stop(SIGINT), 0);
  }
  EXPECT_FALSE(fileExists(link));
}

// The link of a board that was killed outlives it; the next board takes it over, mostly given
// the same terminal number. Tests that run beside this one open terminals too: one may take the
// number first, and then the link leads to a terminal in use, which no board takes over.
TEST(SimCommandLine, LinkTakesOverTheLinkOfAKilledBoard) {
  TempDir dir;
  const std::string link = dir.file("talvorin");
  {
    SimBoard killed({"--link", link});
    ASSERT_EQ(linkTarget(link), killed.path());
    EXPECT_EQ(killed.stop(SIGKILL), 128 + SIGKILL);
  }
  const std::string left = linkTarget(link);
  ASSERT_NE(left, "") << "the killed board's link is left behind";
  SimBoard board({"--link", link});
  if (board.path().empty()) {
    // Refused only for a terminal that was there when the board looked: its message says
    // whose it was (the other program may have let it go since).
    EXPECT_EQ(linkTarget(link), left);
    // The number was taken by another program, or by another test's board.
    const bool anotherProgram = board.errors().find(": is a symbolic link to " + left +
                                                    ", not a link") != std::string::npos;
    const bool anotherBoard =
        board.errors().find(": leads to the board of another talvorin-sim (pid ") !=
        std::string::npos;
    EXPECT_TRUE(anotherProgram || anotherBoard) << board.errors();
    return;
  }
  EXPECT_EQ(linkTarget(link), board.path());
  EXPECT_EQ(board.stop(SIGTERM), 0);
  EXPECT_FALSE(fileExists(link));
}

// A link to the terminal of a board that runs is not taken over by a second board: its
// programmer would be talking to the wrong one.
TEST(SimCommandLine, LinkToARunningBoardIsRefused) {
  TempDir dir;
  const std::string link = dir.file("talvorin");
  SimBoard first({"--link", link});
  ASSERT_EQ(linkTarget(link), first.path());
  const RunResult second = runRefused({SIM_BIN, "--link", link});
  EXPECT_EQ(second.status, 2);
  EXPECT_EQ(second.out, "") << "no terminal is announced";
  EXPECT_EQ(second.err.rfind("talvorin-sim: " + link +
                                 ": leads to the board of another "
                                 "talvorin-sim (pid ",
                             0),
            0u)
      << second.err;
  EXPECT_EQ(linkTarget(link), first.path()) << "the link still leads to the first board";
  EXPECT_EQ(first.stop(SIGTERM), 0);
}

// What stands at a path, to tell that it is still there as it was.
std::string standing(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return "nothing";
  if (S_ISLNK(status.st_mode)) return "link to " + linkTarget(path);
  if (S_ISDIR(status.st_mode)) return "folder";
  if (S_ISREG(status.st_mode)) return "file: " + readFile(path);
  return "other";
}

// Whatever stands at the path and is no link a board left behind is refused, and left as it
// was: a link elsewhere (to /etc/passwd, to nothing), a file, a folder, a FIFO, a link to a
// terminal that another program serves.
TEST(SimCommandLine, LinkRefusesAPathThatIsNoLinkABoardLeftBehind) {
  TempDir dir;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string otherTerminal = ptsname(master);
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string shown; // what the message says stands there
  };
  const auto linkTo = [](const std::string& target) {
    return
        [target](const std::string& path) { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); };
  };
  const Case cases[] = {
      {"passwd", linkTo("/etc/passwd"), "a symbolic link to /etc/passwd"},
      {"dangling", linkTo("no/such/file"), "a symbolic link to no/such/file"},
      {"not-a-pts", linkTo("/dev/pts/nowhere"), "a symbolic link to /dev/pts/nowhere"},
      {"other-terminal", linkTo(otherTerminal), "a symbolic link to " + otherTerminal},
      {"file", [](const std::string& path) { writeFile(path, "mine\n"); }, "a file"},
      {"folder", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); },
       "a folder"},
      {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "a device, FIFO or socket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    c.make(path);
    const std::string before = standing(path);
    const RunResult result = runRefused({SIM_BIN, "--link", path});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "") << "no terminal is announced";
    EXPECT_EQ(result.err, "talvorin-sim: " + path + ": is " + c.shown +
                              ", not a link a board left behind; nothing is replaced (remove it,"
                              " or give --link another path)\n");
    EXPECT_EQ(standing(path), before);
  }
  close(master);
}

// What took the link's place while the board ran is not the board's to remove.
TEST(SimCommandLine, LeavesWhatReplacedItsLink) {
  TempDir dir;
  const std::string link = dir.file("talvorin");
  SimBoard board({"--link", link});
  ASSERT_EQ(linkTarget(link), board.path());
  ASSERT_EQ(unlink(link.c_str()), 0);
  writeFile(link, "a user's file\n");
  EXPECT_EQ(board.stop(SIGTERM), 0);
  EXPECT_EQ(readFile(link), "a user's file\n");
}

TEST(SimCommandLine, HelpUsageErrorsAndFailures) {
  TempDir dir;
  writeFile(dir.file("bad.hex"), ":10000000F8FFBD270400BFAF0000000C00000000FF\n");
  writeFile(dir.file("plain"), "");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* why;
  };
  const Case cases[] = {
      {{"--help"}, 0, "help"},
      {{"-h"}, 0, "short help"},
      {{"-x"}, 1, "an unknown short option"},
      {{"--bogus"}, 1, "unknown option"},
      {{"--device-id"}, 1, "missing value"},
      {{"--device-id", "256"}, 1, "a byte"},
      {{"--core-mhz", "-1"}, 1, "negative"},
      {{"--flash-size", "0x100000000"}, 1, "beyond 32 bits"},
      {{"--version", "1"}, 1, "no minor version"},
      {{"--version", "1.300"}, 1, "minor beyond a byte"},
      {{"--info-length", "65"}, 1, "longer than the reply buffer"},
      {{"--rate", "fast"}, 1, "not a number"},
      {{"--chatter", "0"}, 1, "an application that never talks"},
      {{"--greeting", ""}, 1, "empty greeting"},
      {{"extra"}, 1, "an argument"},
      {{"--load", dir.file("missing.hex")}, 2, "missing HEX file"},
      {{"--load", dir.file("bad.hex")}, 2, "bad checksum in the HEX file"},
      {{"--reset-fifo", dir.file("plain")}, 2, "the FIFO path is a plain file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{SIM_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult result = runProgram(argv);
    EXPECT_EQ(result.status, c.status) << c.why << "\n" << result.err;
    if (c.status == 0) {
      EXPECT_EQ(result.out.rfind("Usage: talvorin-sim [options]\n", 0), 0u);
      EXPECT_NE(result.out.find("--hang-up-after N"), std::string::npos);
    } else {
      EXPECT_EQ(result.out, "") << c.why << ": no terminal may be announced";
      EXPECT_NE(result.err, "") << c.why;
    }
    if (c.status == 1) {
      // One line for the mistake and one that points to the help, not the whole help.
      const size_t firstEnd = result.err.find('\n');
      ASSERT_NE(firstEnd, std::string::npos) << c.why;
      EXPECT_EQ(result.err.substr(firstEnd + 1), "Try 'talvorin-sim --help' for the options.\n")
          << c.why;
    }
  }
}

// Answered, the board plans no greeting any more: it goes idle (with no quiet-line greeting
// planned either), and what came before is whole greetings, those that crossed the answer.
TEST(SimGreeting, GreetsWhenOpenedAndRepeatsUntilAnswered) {
  SimBoard board({"--regreet-after", "0"});
  board.openPort();
  Bytes heard = board.readUntil([](const Bytes& b) { return b.size() >= 3 * 13; });
  ASSERT_GE(heard.size(), 3 * 13u) << "expected the greeting again and again";

  board.send(bytesOf("#ZN48BL V1.3$"));
  ASSERT_TRUE(board.waitIdle()) << "the greeting goes on after it was answered";
  const Bytes crossed = board.pending();
  heard.insert(heard.end(), crossed.begin(), crossed.end());
  const std::string text(heard.begin(), heard.end());
  EXPECT_EQ(text.size() % 13, 0u) << text;
  for (size_t at = 0; at + 13 <= text.size(); at += 13)
    EXPECT_EQ(text.substr(at, 13), "#ZN48BL V1.3$");
  Bytes stored;
  EXPECT_EQ(board.request(kInformationRequest, &stored), 22);
}

// A request after each wrong answer goes unserved, and so unlogged; the right answer, read as
// the programmer reads it, makes the next one the first request served, and ends the greeting.
TEST(SimGreeting, OnlyTheSameLineAnswersTheGreeting) {
  TempDir dir;
  SimBoard board({"--regreet-after", "0", "--log", dir.file("log")});
  board.openPort();
  ASSERT_FALSE(board.readUntil([](const Bytes& b) { return !b.empty(); }, 5000).empty());
  for (const char* wrong : {"#ZN48BL V1.4$", "ZN48BL V1.3$", "#ZN48BL V1.3"}) {
    board.send(bytesOf(wrong));
    board.send(framePacket(header(0x02, 1, 0x9D000000)));
  }
  board.send(bytesOf("xy#ab#ZN48BL V1.3$"));
  Bytes stored;
  EXPECT_EQ(board.request(kInformationRequest, &stored), 22) << "a read was answered first";
  EXPECT_EQ(readFile(dir.file("log")), "6 2 00000000\n");
  ASSERT_TRUE(board.waitIdle()) << "the greeting goes on after it was answered";
  EXPECT_EQ(board.pending(), Bytes());
}

TEST(SimGreeting, GreetingFollowsTheVersionOrTheOption) {
  {
    SimBoard board({"--version", "2.7"});
    board.openPort();
    EXPECT_TRUE(board.greet("#ZN48BL V2.7$"));
  }
  {
    // Longer than 20 characters and without "$": answered with its first 20.
    SimBoard board({"--greeting", "#ZN48BL-ABCDEFGHIJKLMNOP"});
    board.openPort();
    const Bytes heard = board.readUntil([](const Bytes& b) { return b.size() >= 24; });
    EXPECT_EQ(std::string(heard.begin(), heard.begin() + 24), "#ZN48BL-ABCDEFGHIJKLMNOP");
    board.send(bytesOf("#ZN48BL-ABCDEFGHIJKL"));
    Bytes stored;
    EXPECT_EQ(board.request(kInformationRequest, &stored), 22);
  }
  {
    // Text before the "#" is not part of the line that the programmer sends back.
    SimBoard board({"--greeting", "xy#ZN48BL V2$"});
    board.openPort();
    EXPECT_TRUE(board.greet("#ZN48BL V2$"));
    Bytes stored;
    EXPECT_EQ(board.request(kInformationRequest, &stored), 22);
  }
}

TEST(SimGreeting, GreetsOnceWithIntervalZero) {
  SimBoard board({"--greet-interval", "0"});
  board.openPort();
  Bytes heard = board.readUntil([](const Bytes& b) { return b.size() >= 13; });
  ASSERT_TRUE(board.waitIdle()) << "another greeting is planned";
  const Bytes more = board.pending();
  heard.insert(heard.end(), more.begin(), more.end());
  EXPECT_EQ(heard, bytesOf("#ZN48BL V1.3$"));
}

TEST(SimGreeting, GreetsAgainAfterTheTerminalWasClosed) {
  SimBoard board({"--exit-on-close"}); // the first session only
  board.openPort();
  ASSERT_TRUE(board.greet());
  board.closePort();
  EXPECT_EQ(board.waitExit(), 0);

  SimBoard again({});
  for (int session = 0; session < 3; session++) {
    again.openPort();
    ASSERT_TRUE(again.greet()) << "session " << session;
    Bytes stored;
    EXPECT_EQ(again.request(kInformationRequest, &stored), 22);
    again.closePort();
  }
}

TEST(SimInformation, DefaultsAreTheExampleBoard) {
  SimBoard board({});
  board.openPort();
  ASSERT_TRUE(board.greet());
  const Bytes expected = information(524288, 131072, 12288, 0, 3, 1, 56, 80, 40);
  EXPECT_EQ(board.exchange(kInformationRequest), framePacket(expected));
}

TEST(SimInformation, EveryValueIsSettable) {
  struct Case {
    std::vector<std::string> args;
    const char* greeting;
    Bytes payload;
  };
  // Values whose bytes need escaping on the wire.
  const Case cases[] = {
      {{"--flash-size", "0x55040555", "--ram-size", "32768", "--user-size", "0", "--extra",
        "0xDEADBEEF", "--version", "4.5", "--device-id", "0x55", "--core-mhz", "4", "--periph-mhz",
        "5"},
       "#ZN48BL V4.5$",
       information(0x55040555, 32768, 0, 0xDEADBEEF, 5, 4, 0x55, 4, 5)},
      {{"--flash-size", "4096", "--ram-size", "0", "--user-size", "4294967295", "--version", "0.0",
        "--device-id", "99", "--core-mhz", "255", "--periph-mhz", "0"},
       "#ZN48BL V0.0$",
       information(4096, 0, 0xFFFFFFFF, 0, 0, 0, 99, 255, 0)},
  };
  for (const Case& c : cases) {
    SimBoard board(c.args);
    board.openPort();
    ASSERT_TRUE(board.greet(c.greeting));
    EXPECT_EQ(board.exchange(kInformationRequest), framePacket(c.payload));
  }
}

TEST(SimInformation, ChecksumBytesThatNeedEscaping) {
  // The extra value's low byte is chosen so that the checksum comes out as each framing byte.
  const Bytes defaults = information(524288, 131072, 12288, 0, 3, 1, 56, 80, 40);
  uint8_t sum = 0;
  for (uint8_t byte : defaults)
    sum = static_cast<uint8_t>(sum + byte);
  for (uint8_t checksum : {0x04, 0x05, 0x55}) {
    const uint8_t extra = static_cast<uint8_t>(-checksum - sum);
    SimBoard board({"--extra", std::to_string(extra)});
    board.openPort();
    ASSERT_TRUE(board.greet());
    const Bytes wire = board.exchange(kInformationRequest);
    ASSERT_GE(wire.size(), 3u);
    EXPECT_EQ(wire[wire.size() - 3], 0x05) << "checksum " << int(checksum) << " not escaped";
    EXPECT_EQ(wire[wire.size() - 2], checksum);
    EXPECT_EQ(wire, framePacket(information(524288, 131072, 12288, extra, 3, 1, 56, 80, 40)));
  }
}

} // namespace

namespace {

TEST(SimGreeting, QuietLineBringsTheGreetingBackWithoutModemLines) {
  // A programmer that closed and reopened the terminal between two looks of the board waits
  // for a greeting that the board would not send again.
  SimBoard board({"--regreet-after", "200"});
  board.openPort();
  ASSERT_TRUE(board.greet());
  Bytes stored;
  ASSERT_EQ(board.request(kInformationRequest, &stored), 22);
  const Bytes heard = board.readUntil([](const Bytes& b) {
    return std::string(b.begin(), b.end()).find("#ZN48BL V1.3$") != std::string::npos;
  });
  EXPECT_NE(std::string(heard.begin(), heard.end()).find("#ZN48BL V1.3$"), std::string::npos);
  EXPECT_EQ(board.request(kInformationRequest, &stored), 22) << "requests still served";
  EXPECT_TRUE(board.greet());
  EXPECT_EQ(board.request(kInformationRequest, &stored), 22);
}

size_t greetingsIn(const Bytes& heard) {
  const std::string text(heard.begin(), heard.end()), greeting = "#ZN48BL V1.3$";
  size_t count = 0;
  for (size_t at = text.find(greeting); at != std::string::npos; at = text.find(greeting, at + 1))
    ++count;
  return count;
}

TEST(SimGreeting, AQuietLineGetsOneGreetingAndNoReplyIsDropped) {
  // A programmer stopped for a while (Ctrl-Z) leaves the line quiet for many times the wait;
  // greetings must not pile up on a slow line in front of the next reply.
  SimBoard board({"--regreet-after", "20", "--greet-interval", "1", "--rate", "200"});
  board.openPort();
  ASSERT_TRUE(board.greet());
  Bytes stored;
  ASSERT_EQ(board.request(kInformationRequest, &stored), 22);
  ASSERT_EQ(greetingsIn(board.readUntil([](const Bytes& b) { return greetingsIn(b) > 0; })), 1u);
  ASSERT_TRUE(board.waitIdle()) << "more greetings planned for the same quiet spell";
  EXPECT_EQ(greetingsIn(board.pending()), 0u) << "one greeting per quiet spell";
  EXPECT_EQ(board.request(kInformationRequest, &stored), 22) << "the reply was dropped";
  EXPECT_EQ(board.errors(), "");
}

} // namespace
