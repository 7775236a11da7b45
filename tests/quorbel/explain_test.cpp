// What a failure tells the person at the terminal and a script's log: after each fixed failure
// line, one line on standard error that says which request at which address got no valid reply
// or none at all, or what else failed, and what to try. And the one line that says why a port
// would not open, for a port that vanished or that only its owner may use.
#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "explain.h"
#include "fastclock.h"
#include "openreason.h"
#include "quorbelrun.h"
#include "quorbeltexts.h"
#include "terminal.h"
#include "testsupport.h"

namespace {

// The "1 second" matches the "-t", "1" that the cases using this note pass; a case with another
// limit would need a text of its own. PORT is filled in by withPort() once the board's path is
// known.
const std::string kSilenceNote = "\nPORT: nothing received for 1 second (the limit set by -t)\n";

// A first block of nothing but 0xFF, sent as a blank block.
const std::string kSecondBlockOnly =
    hexUpperAddress(0x1D00) + hexRecord(0, 0x0200, {0x05, 0x06, 0x07, 0x08}) + kHexEndOfFile;

// The table below fills this by position, so a new or moved member shifts the meaning of each row.
// Only boardOptions and args shape the run; the rest is what the run is compared with.
struct Failure {
  const char* why;
  std::vector<std::string> boardOptions; // "PROGRAM" stands for prog.hex
  std::vector<std::string> args;         // the port is added
  // Only the tail of standard output is compared with this, so a row needn't repeat the banner and
  // progress before it.
  std::string ending;                    // of standard output: the fixed failure line
  std::string errorsBefore;              // on standard error before the explanation; PORT: the port
  // Written without its final line break, which the loop adds. Because standard error is compared
  // whole, an empty text demands that nothing follows errorsBefore.
  std::string explanation;               // empty: none
};

// Each case gets a fresh simulated board, while the hex files and the program's working directory
// come from the fixture. run() joins the two, so a row needs only options and arguments.
class Explanation : public testing::Test {
protected:
  void SetUp() override {
    // The cases name this file as plain "prog". It reaches 0x1D000403, which is 1028 bytes from
    // the start of the flash: three blocks of 0x200, and four bytes more than the 1024 that a
    // flash size of 5120 leaves for programs.
    writeFile(dir.file("prog.hex"), kThreeBlocks);
    writeFile(dir.file("second.hex"), kSecondBlockOnly);
    writeFile(dir.file("boot.hex"), kBootFlashOnly);
  }

  // Returns the port in `port`.
  AttachedRun run(const Failure& f, Attached which, std::string* port) {
    // The board has a directory apart from the one the program runs in. Both this directory and
    // the board end with this function, so the port is handed back as a copied string, good for
    // comparing texts but no longer for opening.
    TempDir boardDir;
    std::vector<std::string> options = f.boardOptions;
    // The path of prog.hex exists only at run time, so the table carries a placeholder and the
    // copy of the options gets the real path. It must be swapped before the board is built from
    // them.
    for (std::string& option : options)
      if (option == "PROGRAM") option = dir.file("prog.hex");
    SimulatedBoard board(boardDir, options); // greets whenever its terminal is opened
    *port = board.path();
    // The program runs under the fast clock's environment, so a case that waits for the -t limit
    // needn't last a real second. Times given to the board itself are divided by kClockSpeed in
    // the table to match.
    return runAttachedOn(board, f.args, dir.path(), which, nullptr, fastClockEnvironment());
  }

  TempDir dir;
};

std::string withPort(std::string text, const std::string& port) {
  // Each search begins again at the front, so several PORTs are replaced, and the loop ends only
  // because a port's path doesn't contain PORT itself.
  for (size_t at; (at = text.find("PORT")) != std::string::npos;)
    text.replace(at, 4, port);
  return text;
}

bool endsWith(const std::string& text, const std::string& ending) {
  // The size test must come first: with a text shorter than the ending, the unsigned subtraction
  // would wrap round and compare() would throw instead of returning false.
  return text.size() >= ending.size() &&
         text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Here standard error is the attached terminal and standard output goes to the file. The first is
// compared whole and the second by its tail, so a second explanation, a missing one or a stray
// note fails the case.
TEST_F(Explanation, FollowsEachFailureLineOnATerminal) {
  const std::string communication = "Serial Communication error :(\n";
  // The number after a reply option counts the board's replies from 1, across all kinds of
  // request. Writing prog.hex gives 1 for the information, 2 to 4 for the blocks at 0x9D000000,
  // 0x9D000200 and 0x9D000400, 5 to 7 for reading them back, and 8 for the end of programming. So
  // 3 spoils the write at 0x9D000200 and 6 its read-back. A verification or a read-back has no
  // writes, so there 2 is the first block read and 3 the second.
  const std::vector<Failure> failures = {
      {"greeting: the line hangs up",
       {"--hang-up-after", "0"},
       {"-i"},
       "\r" + communication,
       "Rx Error\n",
       "No greeting came from the board: " + kNotInBootloader + ", or the cable was pulled" +
           kScriptHint},
      {"greeting: silent for the -t limit",
       {"--silent"},
       {"-t", "1", "-i"},
       "\r" + communication,
       kSilenceNote,
       "No greeting came from the board: " + kNotInBootloader + ", or the cable was pulled"},
      {"greeting: a board that talks but never greets, for the -t limit",
       {"--chatter", std::to_string(100 / kClockSpeed)},
       {"-t", "1", "-i"},
       "\r" + communication,
       "\nPORT: no greeting within 1 second (the limit set by -t)\n",
       "Bytes came, but no greeting: the port talks, but no TALVORIN bootloader answered: is the"
       " board running its application? Press reset, or check the port"},
      {"information: a wrong checksum",
       {"--bad-checksum", "1"},
       {"-i"},
       "\r" + communication,
       "",
       "The information request" + kNoValidReply},
      {"information: no reply within the -t limit",
       {"--no-reply", "1"},
       {"-t", "1", "-i"},
       "\r" + communication,
       kSilenceNote,
       "The information request" + kNoReply},
      {"information before a verification: too short",
       {"--info-length", "10"},
       {"-v", "prog"},
       "\r" + communication,
       "",
       "The information request" + kNoValidReply},
      {"write: a block's reply is a lone end byte",
       {"--bad-reply", "3"},
       {"prog"},
       "Failed to program TALVORIN (error: 2)\n",
       "",
       "The write-block request at 0x9D000200" + kNoValidReply},
      {"write: a block without reply",
       {"--no-reply", "3"},
       {"-t", "1", "prog"},
       "Failed to program TALVORIN (error: 2)\n",
       kSilenceNote,
       "The write-block request at 0x9D000200" + kNoReply},
      {"write: a blank block",
       {"--bad-reply", "2"},
       {"second"},
       "Failed to program TALVORIN (error: 2)\n",
       "",
       "The blank-block request at 0x9D000000" + kNoValidReply},
      {"write: the end of programming",
       {"--bad-reply", "8"},
       {"prog"},
       "Failed to program TALVORIN (error: 3)\n",
       "",
       "The end-of-programming request" + kNoValidReply},
      {"write: the end of programming without reply",
       {"--no-reply", "8"},
       {"-t", "1", "prog"},
       "Failed to program TALVORIN (error: 3)\n",
       kSilenceNote,
       "The end-of-programming request" + kNoReply},
      {"write: the board reports a failure",
       {"--end-status", "2"},
       {"prog"},
       "Failed to program TALVORIN (error: 4)\n",
       "",
       "The board reported at the end of programming that its flash was not written: " + kTryAgain},
      {"write: the board reports the other failure",
       {"--end-status", "1"},
       {"-w", "prog"},
       "Failed to program TALVORIN (error: 4)\n",
       "",
       "The board reported at the end of programming that its flash was not written: " + kTryAgain},
      {"write: the flash keeps nothing",
       {"--no-stick"},
       {"prog"},
       "Failed to program TALVORIN (error: 5)\n",
       "",
       "The block at 0x9D000000 read back differs from what was written: the board's flash did"
       " not keep it; " +
           kTryAgain},
      {"write: a read of the verification lacks its last word",
       {"--short-read", "6"},
       {"prog"},
       "Failed to program TALVORIN (error: 5)\n",
       "",
       "The read-block request at 0x9D000200" + kNoValidReply},
      {"write: a read of the verification answers the read before it",
       {"--stale-read", "6"},
       {"prog"},
       "Failed to program TALVORIN (error: 5)\n",
       "",
       "The read-block request at 0x9D000200" + kNoValidReply},
      {"write: nothing for the program flash",
       {},
       {"boot"},
       "Failed to program TALVORIN (error: 1)\n",
       bootFlashOnlyNote("written"),
       "The file holds no byte for the program flash (0x1D000000 to 0x1D07FFFF); nothing was"
       " sent: link it for this board's PIC32"},
      {"write: more than the flash holds",
       {"--flash-size", "5120"},
       {"prog"},
       "Failed to program TALVORIN (error: 1)\n",
       "",
       "The program reaches 0x1D000403, beyond the 1024 bytes of flash the board has for"
       " programs (5120 less the 4096 its bootloader keeps); nothing was sent: link it for this"
       " board's PIC32"},
      {"verify: a read lacks its last word",
       {"--load", "PROGRAM", "--short-read", "3"},
       {"-v", "prog"},
       "Verify failed! Communication problems\n\n",
       "",
       "The read-block request at 0x9D000200" + kNoValidReply},
      {"verify: a read without reply",
       {"--no-reply", "2"},
       {"-t", "1", "-v", "prog"},
       "Verify failed! Communication problems\n\n",
       kSilenceNote,
       "The read-block request at 0x9D000000" + kNoReply},
      {"verify: a difference",
       {},
       {"-v", "prog"},
       "Verify failed! First address of failure: 9D000000\n\n",
       "",
       "The board's flash holds 0xFF at 0x9D000000 where the file has 0x01: the board holds"
       " another program, or another build of this one; write this file (quorbel -w), or verify"
       " the file that was written"},
      {"verify: nothing for the program flash",
       {},
       {"-v", "boot"},
       "Verify failed! Wrong extended address in hex file\n\n",
       bootFlashOnlyNote("verified"),
       "The file holds no byte for the program flash (0x1D000000 to 0x1D07FFFF); nothing was"
       " sent: link it for this board's PIC32"},
      {"verify: more than the flash holds",
       {"--flash-size", "5120"},
       {"-v", "prog"},
       "Size is bigger than the available flash memory\n\n",
       "",
       "The program reaches 0x1D000403, beyond the 1024 bytes of flash the board has for"
       " programs (5120 less the 4096 its bootloader keeps); nothing was sent: link it for this"
       " board's PIC32"},
      {"read-back: a wrong checksum",
       {"--flash-size", "6144", "--bad-checksum", "3"},
       {"-r", "back.hex"},
       communication,
       "",
       "The read-block request at 0x9D000200" + kNoValidReply},
      {"read-back: a read without reply",
       {"--flash-size", "6144", "--no-reply", "2"},
       {"-t", "1", "-r", "back.hex"},
       communication,
       kSilenceNote,
       "The read-block request at 0x9D000000" + kNoReply},
  };
  for (const Failure& f : failures) {
    // The rows share the same checks, so this is what tells which of them failed.
    SCOPED_TRACE(f.why);
    std::string port;
    const AttachedRun result = run(f, Attached::kErrorsTerminal, &port);
    // Failures after the port has opened end with status 2, whichever operation was running; a
    // port that won't open gives 3, as the tests at the end expect.
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(endsWith(result.file, f.ending)) << "standard output, as always: " << result.file;
    const std::string line = f.explanation.empty() ? "" : f.explanation + "\n";
    EXPECT_EQ(result.attached, withPort(f.errorsBefore, port) + line);
  }
}

// Into a file, standard error gets the same line: a log is where it helps most. Standard
// output keeps its bytes.
TEST_F(Explanation, ReachesAScriptsLogToo) {
  // run() reads only the options and the arguments. The texts stay empty because this test
  // compares both streams in full below.
  const Failure failure = {"", {"--bad-reply", "3"}, {"prog"}, "", "", ""};
  std::string port;
  // With kOutputPipe the streams change places: attached now holds standard output, and file holds
  // standard error.
  const AttachedRun result = run(failure, Attached::kOutputPipe, &port);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.attached, kBanner + "File: prog.hex\n\n" + kPrompt + kProgramming +
                                 "......Failed to program TALVORIN (error: 2)\n");
  EXPECT_EQ(result.file, "The write-block request at 0x9D000200" + kNoValidReply + "\n");
}

TEST(ExplanationText, NamesARequestItDoesNotKnowByItsCommandAndFitsItsBuffer) {
  static sblpic32 programmer; // large: the flash image
  // No row of the command table has code 9, so the text must fall back on the number. The reply of
  // -2 selects the wording for a reply that came but was not valid; -1 would select the one for no
  // reply.
  programmer.lastRequest.command = 9;
  programmer.lastRequest.reply = -2;
  char text[kExplanationSize];
  const size_t length = describeCommunicationFailure(text, sizeof text, programmer);
  // Building the string from the returned length checks that length along with the text: a count
  // too long or too short fails here.
  EXPECT_EQ(std::string(text, length), "The request of command 9" + kNoValidReply);

  char small[12];
  // The text is cut to fit and still ended with a zero byte: 12 bytes hold the 11 characters of
  // "The request". The result is the number of characters stored, not the length the full text
  // would have had, so callers may use it directly as a size.
  EXPECT_EQ(describeCommunicationFailure(small, sizeof small, programmer), sizeof small - 1);
  EXPECT_STREQ(small, "The request");
}

// Every command of the bootloader's table, by the name and address its row gives it.
TEST(ExplanationText, NamesEveryRequestByItsCommand) {
  // All the cases are given the same address, which shows that the end-of-programming and
  // information requests leave it out of their text even when the record holds one.
  const std::pair<const Command*, std::string> cases[] = {
      {&kCmdReadBlock, "The read-block request at 0x9D000200"},
      {&kCmdWriteBlock, "The write-block request at 0x9D000200"},
      {&kCmdBlankBlock, "The blank-block request at 0x9D000200"},
      {&kCmdEndProgramming, "The end-of-programming request"},
      {&kCmdSystemInfo, "The information request"},
  };
  // A command added to the bootloader's table stops the test here until it gets a row above.
  ASSERT_EQ(std::size(cases), std::size(bootloaderCommands)) << "a case for every command";
  static sblpic32 programmer; // large: the flash image
  for (const auto& [command, named] : cases) {
    programmer.lastRequest = {command->code, 0x9D000200, kPacketRefused};
    char text[kExplanationSize];
    const size_t length = describeCommunicationFailure(text, sizeof text, programmer);
    EXPECT_EQ(std::string(text, length), named + kNoValidReply);
  }
}

// Which explanation goes with which code of a write or a verification, for the state the
// failure left behind: the table above by way of the board, this one without it.
TEST(ExplanationText, GoesWithTheCodeAndTheStateOfTheFailure) {
  enum Operation { kWrite, kVerify };
  struct Case {
    Operation operation;
    // The same number means different things to the two operations. For a write, -2 is a block
    // request that failed; for a verification it is a difference found, and -3 is the failed
    // request.
    int32_t result; // as the failure message prints it, with its sign
    RequestRecord request;
    // With a write's -1 this alone chooses the text: 0 means that the file held nothing for the
    // program flash, and another value is the address the program reaches beyond the limit. A
    // verification has separate codes for the two, -4 and -1.
    uint32_t maxAddress;
    std::string text;
  };
  const std::string noByte = "The file holds no byte for the program flash (0x1D000000 to"
                             " 0x1D07FFFF); nothing was sent: link it for this board's PIC32";
  // The smallest excess there can be: 524288 less 4096 is 520192, or 0x7F000, so the last usable
  // address is 0x1D07EFFF and 0x1D07F000 is the first one beyond it.
  const std::string beyond =
      "The program reaches 0x1D07F000, beyond the 520192 bytes of flash the board has for"
      " programs (524288 less the 4096 its bootloader keeps); nothing was sent: link it for this"
      " board's PIC32";
  // A write's -5 is split by the recorded reply: a positive one means the block was read but
  // differs, a negative one that the read itself failed. The rows with reply -1 expect kScriptHint
  // as well, since no time limit is given here; the runs above with -t 1 expect the same failure
  // without it. The end-of-programming rows record 0x604, which isn't a flash address, and their
  // text doesn't show it.
  const Case cases[] = {
      {kWrite, -1, {}, 0, noByte},
      {kWrite, -1, {}, 0x1D07F000, beyond},
      {kWrite,
       -2,
       {0x04, 0x9D000600, -1},
       0x1D000603,
       "The blank-block request at 0x9D000600" + kNoReply + kScriptHint},
      {kWrite,
       -3,
       {0x05, 0x00000604, -2},
       0x1D000603,
       "The end-of-programming request" + kNoValidReply},
      {kWrite,
       -4,
       {0x05, 0x00000604, 3},
       0x1D000603,
       "The board reported at the end of programming that its flash was not written: " + kTryAgain},
      {kWrite,
       -5,
       {0x02, 0x9D000400, 521},
       0x1D000603,
       "The block at 0x9D000400 read back differs from what was written: the board's flash did"
       " not keep it; " +
           kTryAgain},
      {kWrite,
       -5,
       {0x02, 0x9D000400, -2},
       0x1D000603,
       "The read-block request at 0x9D000400" + kNoValidReply},
      {kVerify, -1, {}, 0x1D07F000, beyond},
      {kVerify,
       -2,
       {0x02, 0x9D000400, 521},
       0x1D000603,
       "The board's flash holds 0x00 at 0x9D000402 where the file has 0x5A: the board holds"
       " another program, or another build of this one; write this file (quorbel -w), or verify"
       " the file that was written"},
      {kVerify,
       -3,
       {0x02, 0x9D000000, -1},
       0x1D000603,
       "The read-block request at 0x9D000000" + kNoReply + kScriptHint},
      {kVerify, -4, {}, 0, noByte},
  };
  static sblpic32 programmer; // large: the flash image
  programmer.flashSize = 524288;
  // The address, then the byte in the flash, then the byte in the file; the two bytes differ so
  // that swapping them would show. Only the verification's difference uses this record. A write
  // that didn't stick names the start of its block from the last request, 0x9D000400, and not
  // 0x9D000402.
  programmer.firstMismatch = {0x9D000402, 0x00, 0x5A};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.operation == kWrite ? "write " : "verify ") +
                 std::to_string(c.result));
    // Only these two fields change from case to case; the flash size and the mismatch set above
    // stay in place throughout, so a text that wrongly drew on them would be noticed.
    programmer.lastRequest = c.request;
    programmer.maxAddress = c.maxAddress;
    char text[kExplanationSize];
    const size_t length = c.operation == kWrite
                              ? describeProgramFailure(text, sizeof text, programmer,
                                                       static_cast<WriteResult>(c.result))
                              : describeVerifyFailure(text, sizeof text, programmer,
                                                      static_cast<VerifyResult>(c.result));
    EXPECT_EQ(std::string(text, length), c.text);
  }
}

// ---- the port's opening ----

std::string openReason(const char* device, int error) {
  // GoogleTest allows one capture of standard error at a time, so each start needs its matching
  // GetCapturedStderr() before the next. openReason() completes the pair within one call, which
  // lets an expectation call it twice in one expression.
  testing::internal::CaptureStderr();
  explainOpenFailure(device, error);
  return testing::internal::GetCapturedStderr();
}

// What follows the reason of a missing device: the serial devices there are, or that there
// are none.
std::string deviceList(const char* device) {
  // The devices differ from machine to machine, so the expected list is taken from the program's
  // own answer for a missing device, with the device name and the reason cut off the front. What
  // remains includes the final line break, which is why the expectations that end with it add
  // none. The cut relies on the English text for ENOENT.
  const std::string missing = openReason(device, ENOENT);
  return missing.substr(strlen(device) + strlen(": No such file or directory"));
}

TEST(OpenReason, SaysAVanishedAdapterWasUnpluggedAndListsTheDevicesThereAre) {
  const char* device = "/dev/ttyUSB7";
  // Both codes must give the same advice, and only the system's own text for the error differs
  // between them.
  for (int error : {ENXIO, ENODEV}) {
    EXPECT_EQ(openReason(device, error), std::string(device) + ": " + strerror(error) +
                                             "; the adapter is unplugged or was re-enumerated" +
                                             deviceList(device));
  }
}

// open() of a socket fails as that of a device node whose adapter is gone does.
TEST(OpenReason, ReachesTheUserForAPortThatIsNoLongerThere) {
  TempDir dir;
  const std::string path = dir.file("gone");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // strcpy() below checks no length, and sun_path is a short fixed array. The strict comparison
  // keeps a byte for the terminating zero.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  strcpy(address.sun_path, path.c_str());
  // Binding is what creates the socket file at the path. Nothing needs to listen on it, because
  // the program calls open(), not connect(), and on Linux that fails with ENXIO for a socket.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const RunResult result = runBounded({QUORBEL_BIN, "-i", "-p", path}, dir.path());
  EXPECT_EQ(result.status, 3);
  // The fixed error line stays on standard output, and the reason goes to standard error alone, so
  // each stream is compared whole.
  EXPECT_EQ(result.out, kBanner + "ERROR: opening (\"" + path + "\")\n");
  EXPECT_EQ(result.err, path +
                            ": No such device or address; the adapter is unplugged or was"
                            " re-enumerated" +
                            deviceList(path.c_str()));
  close(listener);
}

// A device whose group may not read and write it: only its owner opens it.
TEST(OpenReason, SaysWhenNoGroupMayUseTheDevice) {
  TempDir dir;
  std::vector<std::string> asUser;
  // Root passes over permission bits, so as root the program has to be started under another user
  // id for the open to fail. Without the tool for that, the test can't produce the failure and is
  // skipped.
  if (geteuid() == 0) {
    const std::string setpriv = findOnPath("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "running as root without setpriv (util-linux) to drop it";
    // The supplementary groups are cleared too, so that no membership inherited from root's
    // session plays a part in the open.
    asUser = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  const std::string device = dir.file("ttyFAKE");
  writeFile(device, "");
  // The user switched to must be able to pass through the directory; otherwise the open would fail
  // there and not on the device's own mode.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // As root, 0600 is enough, since the program runs as someone other than the owner. As an
  // ordinary user the program runs as the owner, whom 0600 would let in, so the owner's bits are
  // taken away as well. Both modes leave the group without access, which is what the message
  // reports.
  ASSERT_EQ(chmod(device.c_str(), geteuid() == 0 ? 0600 : 0000), 0);
  // The test created the file, so its own effective user is the owner the message must name, even
  // when the program runs under another id.
  const passwd* owner = getpwuid(geteuid());
  ASSERT_NE(owner, nullptr);

  // For an ordinary user the list is still empty and the program is started directly; as root,
  // these words follow setpriv and its options as the command to run.
  asUser.insert(asUser.end(), {QUORBEL_BIN, "-i", "-p", device});
  const RunResult result = runBounded(asUser, dir.path());
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err, device +
                            ": Permission denied; no group may read and write it, only its"
                            " owner \"" +
                            owner->pw_name +
                            "\": a udev rule (in /etc/udev/rules.d/) can give it to a group such"
                            " as dialout\n");
}

} // namespace
