// The programmer run as a user runs it: its command line and exit statuses, the HEX file's
// name, the information operation against the simulated board byte for byte, and the ways
// out: signals and a line that hangs up. The outcomes of writing and verifying are
// write_test's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "modemlines.h"
#include "ptypair.h"
#include "quorbelrun.h"
#include "quorbeltexts.h"
#include "testsupport.h"

namespace {

// Each test starts the programmer as a process of its own and compares its exit status and what it
// wrote with the expected text, mostly to the letter. Status 1 means the command line was refused,
// 3 that the port could not be opened, 2 a failure after that, and 128 plus the number a stop by a
// signal. The cases follow the order in which a run proceeds: arguments, port, HEX file, reset of
// the board, exchange. Up to the file a silent pseudo-terminal is enough, and it also shows that
// nothing was sent; later steps mostly use the simulated board.
const std::string kUsage =
    "Usage: quorbel <option> [file] [-p comm_port]\n"
    " quorbel    <file>[.hex] [-p /dev/...] > write and verify PIC32 flash\n"
    " quorbel -w <file>[.hex] [-p /dev/...] > write and verify PIC32 flash\n"
    " quorbel -i [-p /dev/...]              > get PIC32 info\n"
    " quorbel -v <file>[.hex] [-p /dev/...] > verify PIC32 flash\n"
    " quorbel -r <file> [-p /dev/...]       > read PIC32 flash into a HEX file\n"
    " -t <seconds> with any of them         > give up on a board silent "
    "that long (1-3600)\n"
    " quorbel -l (or --list)                > list the USB serial adapters\n"
    " -p usb:VID:PID[:SERIAL] as the port   > the adapter of that USB identity\n"
    "\n Default file extension is \".hex\"\n"
    " Default communication port is /dev/ttyUSB0\n\n";

// The bytes before the checksum add up to 0x23 (02 + 04 + 1D), so DD would be right and DE is one
// too high. The line is well formed otherwise, which makes the checksum its only mistake.
const std::string kBadChecksum = ":020000041D00DE\n";

// What quorbel says after the opening message for a device that does not exist: the serial
// devices there are, in order, or that there are none.
std::string missingDeviceReason(const std::string& port) {
  // The expected text depends on the machine that runs the test, so the devices are looked up
  // afresh instead of being assumed absent.
  std::vector<std::string> devices;
  // The empty prefix takes every name in the by-id folder, hidden ones aside.
  const std::pair<std::string, std::string> folders[] = {
      {"/dev", "ttyUSB"}, {"/dev", "ttyACM"}, {"/dev/serial/by-id", ""}};
  for (const auto& [folder, prefix] : folders) {
    DIR* dir = opendir(folder.c_str());
    // A folder that does not exist contributes no devices; it is not an error.
    if (dir == nullptr) continue;
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // rfind from position 0 is a test for the beginning of the name. The check for a dot also
      // drops the entries "." and "..", which the empty prefix would let through.
      if (name[0] != '.' && name.rfind(prefix, 0) == 0) devices.push_back(folder + "/" + name);
    }
    closedir(dir);
  }
  // readdir gives no fixed order. Sorting whole paths puts /dev/serial/by-id before /dev/ttyACM
  // and that before /dev/ttyUSB, and ttyUSB10 before ttyUSB2.
  std::sort(devices.begin(), devices.end());
  std::string reason = port + ": No such file or directory; ";
  if (devices.empty())
    return reason + "there is no serial device (/dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id/*)\n";
  reason += "serial devices:";
  for (const std::string& device : devices)
    reason += " " + device;
  return reason + "\n";
}
// The line announces two data bytes and then ends in the middle of its address, so it is refused
// for its length before any checksum could be compared.
const std::string kBadLineLength = ":0200\n";

// What follows the usage on standard error for a -t that is wrong.
std::string limitMistake(const std::string& what) {
  // The argument continues the sentence and brings its own comma; the line's end is added here.
  return "-t wants whole seconds from 1 to 3600" + what + "\n";
}
// The value is given as it is displayed, not as it is typed: for a real escape character the
// caller passes the text \033.
std::string notSeconds(const std::string& value) {
  return limitMistake(", not \"" + value + "\"");
}
const std::string kNoSeconds = limitMistake(", and nothing followed it");
const std::string kSecondLimit = limitMistake(", once: it was given twice");
const std::string kReadOfSeveral = "-r reads one board: give -p once\n";
const std::string kTooManyPorts = "-p may be given at most 64 times\n";
// One port more than the limit. The leading -i makes the command line complete, so the number of
// ports is the only thing wrong with it.
std::vector<std::string> sixtyFivePorts() {
  std::vector<std::string> args{"-i"};
  for (int i = 0; i < 65; ++i)
    args.insert(args.end(), {"-p", kMissingPort});
  return args;
}

TEST_F(Quorbel, EndsInUsageForEveryCommandLineItDoesNotTake) {
  struct Case {
    std::vector<std::string> args;
    std::string err; // what was wrong with -t, after the usage
  };
  // The plain forms take at most four arguments, -t brings room for two more, and so does a second
  // -p. That is why "-i -i -p port" is accepted elsewhere while a fifth argument ends in usage,
  // and why seven are too many with either a -t or a second -p.
  const std::vector<Case> cases = {
      {{}, ""},                                     // no argument
      {{"-i", "-p", kMissingPort, "-i", "-i"}, ""}, // five, though the first four would do
      {{"-i", "-p"}, ""},                           // -p without its port
      {{"-p"}, ""},                                 //
      {{"-p", kMissingPort}, ""},                   // a port and no operation
      {{"-v", "prog.hex", "-w"}, ""},               // verify and write
      {{"-w", "-v", "prog.hex"}, ""},               //
      {{"-i", "prog.hex"}, ""},                     // information with a file
      {{"-i", "-w"}, ""},                           //
      {{"-w"}, ""},                                 // write without a file
      {{"-v"}, ""},                                 // verify without a file
      {{"-v", "-v", "-p", kMissingPort}, ""},       //
      {{"-x"}, ""},                                 // an unknown option
      {{"-"}, ""},                                  //
      {{"--help"}, ""},                             //
      {{"-iv"}, ""},                                // options are whole words
      {{"prog.hex", "-I"}, ""},                     // an unknown option after a file name
      {{"-r"}, ""},                                 // read without a file
      {{"-r", "-p", kMissingPort}, ""},             //
      {{"-r", "back.hex", "-v"}, ""},               // read and verify
      {{"-r", "back.hex", "-i"}, ""},               //
      {{"-l", "-i"}, ""},                           // the list takes nothing else
      {{"-i", "--list"}, ""},                       //
      {{"-t"}, kNoSeconds},                         // -t without its seconds
      {{"-i", "-t"}, kNoSeconds},                   //
      {{"-t", "5"}, ""},                            // a limit and no operation
      {{"-t", "0", "-i"}, notSeconds("0")},         // below 1
      {{"-t", "3601", "-i"}, notSeconds("3601")},   // above an hour
      {{"-t", "99999999999999999999", "-i"}, notSeconds("99999999999999999999")}, // beyond any
      {{"-t", "-1", "-i"}, notSeconds("-1")},                                     //
      {{"-t", "+5", "-i"}, notSeconds("+5")},                                     // digits alone
      {{"-t", "1.5", "-i"}, notSeconds("1.5")},                                   // whole seconds
      {{"-t", "5s", "-i"}, notSeconds("5s")},                                     //
      {{"-t", "abc", "-i"}, notSeconds("abc")},                                   //
      {{"-t", "", "-i"}, notSeconds("")},                                         //
      {{"-t", "\033[31m", "-i"}, notSeconds("\\033[31m")},      // shown as a name is shown
      {{"-t", "-i"}, notSeconds("-i")},                         // the next argument is the value
      {{"-t", "5", "-i", "-p", kMissingPort, "-i", "-i"}, ""},  // seven: two more than -t brings
      {{"-t", "1", "-t", "2", "-i"}, kSecondLimit},             // -t twice
      {{"-t", "5", "-i", "-t", "5"}, kSecondLimit},             // even with the same limit
      {{"-t", "1", "-r", "back.hex", "-t", "1"}, kSecondLimit}, // in six arguments
      {{"-r", "back.hex", "-p", kMissingPort, "-p", kMissingPort}, kReadOfSeveral},
      {{"-i", "-p", kMissingPort, "-p", kMissingPort, "-i", "-i"}, ""}, // two more than -p brings
      {sixtyFivePorts(), kTooManyPorts},
  };
  for (const auto& [args, err] : cases) {
    const RunResult result = run(args);
    // The quotes keep an empty argument visible in a failure message.
    std::string shown;
    for (const std::string& arg : args)
      shown += "'" + arg + "' ";
    EXPECT_EQ(result.status, 1) << shown;
    // Usage goes to standard output and the reason to standard error, so the two are compared
    // separately and neither may leak into the other.
    EXPECT_EQ(result.out, kBanner + kUsage) << shown;
    EXPECT_EQ(result.err, err) << shown;
  }
}

TEST_F(Quorbel, EndsWithStatus3WhenThePortCannotBeOpened) {
  struct Case {
    std::vector<std::string> args;
    std::string port;
    const char* why;
  };
  // Several rows name a HEX file that does not exist and still expect status 3, not 2: the port is
  // opened before the file is looked for. Whatever follows -p is its value, so in "-p -i -i" the
  // first -i is the port and the second the operation. The limit "09" is accepted as a decimal
  // number with a leading zero.
  const Case cases[] = {
      {{"-i", "-p", kMissingPort}, kMissingPort, "information"},
      {{"-i", "-i", "-p", kMissingPort}, kMissingPort, "an option twice is once"},
      {{"-p", "-i", "-i"}, "-i", "the port may look like an option"},
      {{"-p", "-p", "-i"}, "-p", "even like -p"},
      {{"missing", "-p", kMissingPort}, kMissingPort, "before the file is looked for"},
      {{"-w", "missing", "-p", kMissingPort}, kMissingPort, "write"},
      {{"-v", "missing", "-p", kMissingPort}, kMissingPort, "verify"},
      {{"", "-p", kMissingPort}, kMissingPort, "the empty name is a file name"},
      {{"one", "two", "-p", kMissingPort}, kMissingPort, "two file names"},
      {{"-r", "back.hex", "-p", kMissingPort}, kMissingPort, "read"},
      {{"-t", "1", "-i", "-p", kMissingPort}, kMissingPort, "a limit"},
      {{"-t", "3600", "-r", "back.hex", "-p", kMissingPort}, kMissingPort, "six with -t"},
      {{"-t", "09", "-i", "-i", "-p", "-t"}, "-t", "a port named -t"},
  };
  for (const Case& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, 3) << c.why;
    EXPECT_EQ(result.out, kBanner + "ERROR: opening (\"" + c.port + "\")\n") << c.why;
    EXPECT_EQ(result.err, missingDeviceReason(c.port)) << c.why;
    // Reading must not create its output file before there is a port to read from.
    EXPECT_FALSE(fileExists(dir.file("back.hex"))) << c.why;
  }
  // The default port can be tested as missing only where no such device exists. The skip comes
  // last, so the table above has been checked by then.
  if (fileExists("/dev/ttyUSB0")) GTEST_SKIP() << "a real adapter is plugged in";
  const RunResult byDefault = run({"-i"});
  EXPECT_EQ(byDefault.status, 3);
  EXPECT_EQ(byDefault.out, kBanner + "ERROR: opening (\"/dev/ttyUSB0\")\n");
  EXPECT_EQ(byDefault.err, missingDeviceReason("/dev/ttyUSB0"));
}

// The programmer's flash image, half a megabyte, is no part of main's stack: under a stack limit
// of a quarter mebibyte every run ends as it ends without one.
TEST_F(Quorbel, RunsTheSameInAQuarterMebibyteOfStack) {
  // One run that fails at the port, one that also names a file, and one that ends in usage.
  const std::vector<std::vector<std::string>> cases = {
      {"-i", "-p", kMissingPort},
      {"-w", "missing", "-p", kMissingPort},
      {"-x"},
  };
  for (const std::vector<std::string>& args : cases) {
    // The argument after the script becomes $0, here the programmer, and the rest become "$@".
    // ulimit counts in KiB, and exec keeps the lowered limit for the program that replaces the
    // shell.
    std::vector<std::string> limited{"/bin/sh", "-c", "ulimit -s 256 && exec \"$0\" \"$@\"",
                                     QUORBEL_BIN};
    limited.insert(limited.end(), args.begin(), args.end());
    const RunResult small = runBounded(limited, dir.path());
    // The unlimited run is the reference, so this test needs no change when a message does.
    const RunResult plain = run(args);
    EXPECT_EQ(small.status, plain.status) << args[0];
    EXPECT_EQ(small.out, plain.out) << args[0];
    EXPECT_EQ(small.err, plain.err) << args[0];
  }
}

// The line on standard error for a port that cannot be opened, by each reason there is.
TEST_F(Quorbel, SaysWhyThePortCannotBeOpened) {
  // A regular file opens without trouble and fails only when asked for terminal settings, which
  // gives a different reason from a device that is missing.
  writeFile(dir.file("plain"), "not a terminal\n");
  const RunResult plain = run({"-i", "-p", dir.file("plain")});
  EXPECT_EQ(plain.status, 3);
  EXPECT_EQ(plain.out, kBanner + "ERROR: opening (\"" + dir.file("plain") + "\")\n");
  EXPECT_EQ(plain.err,
            dir.file("plain") + ": not a serial device (Inappropriate ioctl for device)\n");

  // A folder cannot be opened for writing, so the reason comes from the open itself.
  const RunResult folder = run({"-i", "-p", dir.path()});
  EXPECT_EQ(folder.status, 3);
  EXPECT_EQ(folder.err, dir.path() + ": Is a directory\n");

  const RunResult missing = run({"-i", "-p", kMissingPort});
  EXPECT_EQ(missing.status, 3);
  EXPECT_EQ(missing.err, missingDeviceReason(kMissingPort));
  EXPECT_EQ(missing.err.rfind(kMissingPort + ": No such file or directory; ", 0), 0u);
}

// A device that only its group may use, opened by a user outside that group.
TEST_F(Quorbel, NamesTheGroupThatMayUseTheDevice) {
  std::vector<std::string> asUser;
  // Permission bits do not stop root, so the programmer has to run as another user. Clearing the
  // supplementary groups matters as much as changing the user, since a group left over could still
  // grant access.
  if (geteuid() == 0) {
    const std::string setpriv = findOnPath("setpriv");
    if (setpriv.empty()) GTEST_SKIP() << "running as root without setpriv (util-linux) to drop it";
    asUser = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  // As root the device goes to root's group, which nobody is not in; otherwise the owner's
  // own bits refuse it, whatever the group's allow.
  const gid_t deviceGroup = geteuid() == 0 ? 0 : getegid();
  const std::string device = dir.file("ttyFAKE");
  writeFile(device, "");
  // The other user must be able to pass through the folder; otherwise the refusal would come from
  // the folder and not from the device.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(device.c_str(), geteuid(), deviceGroup), 0);
  ASSERT_EQ(chmod(device.c_str(), 0060), 0) << "not even its owner may use it";
  // The message gives the group's name, not its number, so the test needs a group that has an
  // entry in the system's database.
  const group* entry = getgrgid(deviceGroup);
  ASSERT_NE(entry, nullptr);
  // Copied at once, because getgrgid returns storage that a later call may overwrite.
  const std::string name = entry->gr_name;

  asUser.insert(asUser.end(), {QUORBEL_BIN, "-i", "-p", device});
  const RunResult result = runBounded(asUser, dir.path());
  if (result.status == 0 && geteuid() != 0) GTEST_SKIP() << "the user may open it after all";
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, kBanner + "ERROR: opening (\"" + device + "\")\n");
  EXPECT_EQ(result.err, device + ": Permission denied; the user must be in the group \"" + name +
                            "\" that owns it (sudo usermod -aG " + name +
                            " $USER, then log in again)\n");
}

TEST_F(Quorbel, LeavesAPortThatIsInUse) {
  PtyPair pty;
  // The lock belongs to this open descriptor and lasts until it is closed, so the descriptor has
  // to stay open for the whole run. O_NOCTTY keeps the terminal from becoming the test's
  // controlling one.
  const int holder = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const RunResult result = run({"-i", "-p", pty.path()});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, kBanner + "ERROR: opening (\"" + pty.path() + "\")\n");
  EXPECT_EQ(result.err, pty.path() + " is already being used\n");
  close(holder);
}

// A script that keeps both outputs in one log (2>&1) reads them in the order they were written.
TEST_F(Quorbel, KeepsItsMessagesInOrderWhenBothOutputsShareAFile) {
  PtyPair pty;
  const int holder = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  const std::string plain = dir.file("plain");
  writeFile(plain, "not a terminal\n");
  const std::string opening = "ERROR: opening (\"";
  const struct {
    std::string port, log;
  } cases[] = {
      // The port's own message comes while it is being opened, the reason after the failure.
      {pty.path(),
       kBanner + pty.path() + " is already being used\n" + opening + pty.path() + "\")\n"},
      {plain, kBanner + opening + plain + "\")\n" + plain +
                  ": not a serial device (Inappropriate ioctl for device)\n"},
  };
  for (const auto& c : cases) {
    // Both outputs share one open file and so one write position. stdio holds back standard output
    // that goes to a file while standard error goes out at once, so the log has this order only if
    // earlier output is flushed before anything is written to standard error.
    const RunResult result = runBounded(
        {"/bin/sh", "-c", "exec \"$0\" -i -p \"$1\" >log 2>&1", QUORBEL_BIN, c.port}, dir.path());
    EXPECT_EQ(result.status, 3) << c.port;
    EXPECT_EQ(readFile(dir.file("log")), c.log) << c.port;
  }
  close(holder);
}

// A port that opens and stays silent: enough for everything that happens before the board.
TEST_F(Quorbel, FindsTheHexFileWithOrWithoutItsExtension) {
  struct Case {
    // A name that ends in a slash stands for a folder to create; its contents are ignored.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args; // the port is added
    std::string shown;             // after the banner
    const char* why;
  };
  const std::string invalid = kBadChecksum;
  // Each existing file is invalid on purpose: the run then stops right after the choice of the
  // file, and the name and the error code tell which one was taken. Where both prog and prog.hex
  // exist, code 4 belongs to the first and code 1 would betray the second. The line behind code 2
  // has a correct checksum (02 + 02 + 10 + EC is 0x100), so it is refused for its record type.
  const std::vector<Case> cases = {
      {{}, {"prog"}, "File \"prog\" not found\n", "write, with the name as typed"},
      {{}, {"-w", "prog."}, "File \"prog.\" not found\n", "-w"},
      {{}, {"-v", "prog"}, "File \"prog\" not found\n\n", "verify adds an empty line"},
      {{{"prog.hex", invalid}},
       {"prog"},
       "File: prog.hex\n\nInvalid hex file \"prog.hex\" (error: 4)\n",
       "prog is tried as prog.hex"},
      {{{"prog.hex", invalid}},
       {"-v", "prog"},
       "File: prog.hex\n\nInvalid hex file \"prog.hex\"\n\n",
       "verify shows no code"},
      {{{"prog.hex", kBadLineLength}},
       {"prog."},
       "File: prog.hex\n\nInvalid hex file \"prog.hex\" (error: 1)\n",
       "prog. is tried as prog.hex"},
      {{{"prog.hex", ":020000021000EC\n"}},
       {"-w", "prog.hex"},
       "File: prog.hex\n\nInvalid hex file \"prog.hex\" (error: 2)\n",
       "a name with its extension"},
      {{{"prog.hex.hex", "no colon here\n"}},
       {"prog.hex"},
       "File: prog.hex.hex\n\nInvalid hex file \"prog.hex.hex\" (error: 3)\n",
       "the extension is added even to .hex"},
      {{{"prog", invalid}, {"prog.hex", kBadLineLength}},
       {"prog"},
       "File: prog\n\nInvalid hex file \"prog\" (error: 4)\n",
       "the name as typed comes first"},
      {{{".hex", invalid}},
       {""},
       "File: .hex\n\nInvalid hex file \".hex\" (error: 4)\n",
       "the empty name is tried as .hex"},
      {{{"prog/", ""}, {"prog.hex", invalid}},
       {"prog"},
       "File: prog.hex\n\nInvalid hex file \"prog.hex\" (error: 4)\n",
       "a folder is no HEX file"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so that a file left by an earlier one cannot be found by a later
    // one.
    TempDir scratch;
    for (const auto& [name, contents] : c.files) {
      if (name.back() == '/')
        mkdir(scratch.file(name).c_str(), 0755);
      else
        writeFile(scratch.file(name), contents);
    }
    PtyPair pty;
    std::vector<std::string> argv{QUORBEL_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"-p", pty.path()});
    // The run starts inside the scratch folder, because the names in the table are relative.
    const RunResult result = runBounded(argv, scratch.path());
    EXPECT_EQ(result.status, 2) << c.why;
    EXPECT_EQ(result.out, kBanner + c.shown) << c.why;
    EXPECT_EQ(result.err, "") << c.why;
    EXPECT_EQ(pty.received(), "") << "the board is never woken: " << c.why;
  }
}

// Checked and then loaded, the file is read twice: only a regular file gives the same bytes
// both times. A FIFO without a writer must not keep the programmer in open() either.
TEST_F(Quorbel, RefusesAHexFileThatIsNotARegularFile) {
  ASSERT_EQ(mkfifo(dir.file("fifo.hex").c_str(), 0644), 0);
  int piped[2];
  ASSERT_EQ(pipe(piped), 0); // inherited by quorbel, as bash hands on <(cat prog.hex)
  // A valid program, so that only the kind of file can be the reason for the refusal.
  const std::string program = kProgramAt234;
  // Nobody reads yet, so the text has to fit into the pipe's own buffer or this write would block.
  ASSERT_EQ(write(piped[1], program.data(), program.size()), static_cast<ssize_t>(program.size()));
  // With the writing end closed, a programmer that did read the pipe would reach its end instead
  // of hanging.
  close(piped[1]);
  const std::string fromPipe = "/dev/fd/" + std::to_string(piped[0]);
  struct Case {
    std::vector<std::string> args; // the port is added
    std::string shown;             // after the banner
    const char* why;
  };
  // The typed name "fifo" is reported as "fifo.hex": the kind of file is checked on the name that
  // was found, after the extension has been tried.
  const std::vector<Case> cases = {
      {{"fifo"}, "File \"fifo.hex\" is not a regular file\n", "a FIFO without a writer"},
      {{"-v", "fifo.hex"}, "File \"fifo.hex\" is not a regular file\n\n", "verify"},
      {{fromPipe}, "File \"" + fromPipe + "\" is not a regular file\n", "a pipe"},
      {{"-w", "/dev/null"}, "File \"/dev/null\" is not a regular file\n", "a device"},
  };
  for (const Case& c : cases) {
    PtyPair pty;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-p", pty.path()});
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 2) << c.why;
    EXPECT_EQ(result.out, kBanner + c.shown) << c.why;
    EXPECT_EQ(result.err, "") << c.why;
    EXPECT_EQ(pty.received(), "") << "the board is never woken: " << c.why;
  }
  close(piped[0]);
}

TEST_F(Quorbel, RefusesFileNamesThatFitNoBuffer) {
  // PATH_MAX counts the terminating zero, so the longest usable name is one character shorter.
  const size_t longest = PATH_MAX - 1;
  struct Case {
    std::string typed;
    bool tooLong;
    const char* why;
  };
  // With ".hex" adding four characters, longest - 3 ends one above the limit and longest - 4
  // exactly on it. The name with the dot is longest - 3 characters as typed, but loses the dot
  // first and then fits. A single name this long does not exist on usual file systems, so a name
  // that fits is reported as not found.
  const Case cases[] = {
      {std::string(longest + 1, 'a'), true, "too long as typed"},
      {std::string(longest - 3, 'a'), true, "too long once .hex is appended"},
      {std::string(longest - 4, 'a') + ".", false, "the dot goes before .hex is appended"},
      {std::string(longest - 4, 'a'), false, "fits with .hex"},
  };
  for (const char* operation : {"-w", "-v"}) {
    for (const Case& c : cases) {
      PtyPair pty;
      const RunResult result = run({operation, c.typed, "-p", pty.path()});
      // Verifying adds its empty line only to "not found"; the message for a name that is too long
      // is the same for both operations.
      const std::string tail = std::string(operation) == "-v" ? "\n\n" : "\n";
      EXPECT_EQ(result.status, 2) << c.why;
      const std::string expected =
          kBanner + (c.tooLong ? "File name too long (more than " + std::to_string(longest) +
                                     " characters): \"" + c.typed + "\"\n"
                               : "File \"" + c.typed + "\" not found" + tail);
      EXPECT_TRUE(result.out == expected) // the names are too long to show
          << operation << " " << c.why;
    }
  }
}

TEST_F(AgainstTheSimulatedBoard, ShowsTheBoardsInformation) {
  SimulatedBoard board(dir, boardOptions());
  // Taken before the run and compared after it, to see whether the port was given back as it was
  // found.
  const std::string before = settingsText(board.path());
  const RunResult result = runOn(board, {"-i"});
  EXPECT_EQ(result.status, 0);
  // The carriage return takes the cursor back to the start of the line, so the first line of the
  // answer is written over the prompt.
  EXPECT_EQ(result.out, kBanner + kPrompt + "\r" + kExampleBoardInfo);
  EXPECT_EQ(result.err, "");
  // Exactly one request reached the board; a repeated or an additional one would add a line.
  EXPECT_EQ(board.requests(), "6 2 00000000\n");

  const auto pulses = resetPulses(dir.file("rts"));
  ASSERT_EQ(pulses.size(), 2u) << "one to start, one after the success";
  // The times are in microseconds, so each pulse has to last at least 5 ms.
  for (const auto& [asserted, released] : pulses)
    EXPECT_GE(released - asserted, 5000);
  EXPECT_EQ(settingsText(board.path()), before) << "the port's settings are given back";
}

// Without the interposer the pseudo-terminal has no RTS, so the board sees no reset. The exchange
// must succeed all the same, through a path that the test chose with --link.
TEST_F(AgainstTheSimulatedBoard, CanBeTriedWithoutTheInterposer) {
  SimulatedBoard board(dir, {"--link", dir.file("talvorin")});
  const RunResult result = run({"-i", "-p", dir.file("talvorin")});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + kPrompt + "\r" + kExampleBoardInfo);
  EXPECT_EQ(result.err, "");
}

TEST_F(AgainstTheSimulatedBoard, ShowsAnotherBoardThroughNoise) {
  // Other values than in the example, so that text printed from fixed defaults would be noticed.
  // The version 2.10 shows that the minor number is a whole number, not a decimal fraction that
  // could shrink to 2.1, and 262144 / 1024 gives the 256 kB.
  SimulatedBoard board(
      dir, boardOptions({"--noise", "--flash-size", "262144", "--ram-size", "32768", "--user-size",
                         "0", "--version", "2.10", "--device-id", "99", "--core-mhz", "40",
                         "--periph-mhz", "10", "--greeting", "#ZN48BL V2.10$"}));
  const RunResult result = runOn(board, {"-i"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + kPrompt + "\r" +
                            "System info:          \n"
                            "- BL Version       : TALVORIN SBL V2.10\n"
                            "- Device ID        : 99 (32MX\?\?\?)\n"
                            "- Core frequency   : 40 MHz\n"
                            "- Peripheral freq. : 10 MHz\n"
                            "- Flash size       : 262144 Bytes (256 kB)\n"
                            "- RAM size    \t   : 32768 Bytes (32 kB)\n"
                            "- User program size: 0 Bytes (0.0%)\n"
                            "\n");
}

TEST_F(AgainstTheSimulatedBoard, ReportsAFailedInformationRequest) {
  struct Case {
    std::vector<std::string> options;
    std::string err;
    const char* why;
    bool ownSession = false; // without a controlling terminal, which the port must not become
  };
  // Replies that are damaged or of the wrong length, 20 or 22 bytes instead of 21, all end in the
  // same message; only a line that goes away before the greeting has another one.
  const std::string invalid = "The information request" + kNoValidReply + "\n";
  const std::string hungUp = "Rx Error\n" + kNoGreeting + kScriptHint + "\n";
  const std::vector<Case> cases = {
      {{"--bad-checksum", "1"}, invalid, "bad checksum"},
      {{"--bad-reply", "1"}, invalid, "a lone end byte"},
      {{"--info-length", "20"}, invalid, "a reply too short"},
      {{"--info-length", "22"}, invalid, "a reply too long"},
      {{"--hang-up-after", "0"}, hungUp, "the line goes before the greeting"},
      {{"--hang-up-after", "0"}, hungUp, "a hang-up is no SIGHUP", true},
  };
  // Empty if the tool is not installed. Then just the case that needs it is left out, and the test
  // is marked as skipped once the others have run.
  const std::string setsid = findOnPath("setsid");
  for (const Case& c : cases) {
    if (c.ownSession && setsid.empty()) continue;
    TempDir scratch;
    SimulatedBoard board(scratch, boardOptions(c.options));
    std::vector<std::string> argv{QUORBEL_BIN, "-i", "-p", board.path()};
    // In a new session without a terminal, a port opened carelessly would become the controlling
    // terminal, and its hang-up would send SIGHUP: status 129 instead of 2. --wait makes setsid
    // pass on the programmer's own status.
    if (c.ownSession) argv.insert(argv.begin(), {setsid, "--wait"});
    const RunResult result = runBounded(argv, dir.path(), programmerEnvironment());
    EXPECT_EQ(result.status, 2) << c.why;
    EXPECT_EQ(result.out, kBanner + kPrompt + "\rSerial Communication error :(\n") << c.why;
    EXPECT_EQ(result.err, c.err) << c.why;
    EXPECT_EQ(resetPulses(dir.file("rts")).size(), 1u) << "no reset after a failure: " << c.why;
    // The log lies in the fixture's folder, not in the scratch one, so it would carry this case's
    // pulse into the count of the next.
    unlink(dir.file("rts").c_str());
  }
  if (setsid.empty()) GTEST_SKIP() << "setsid (util-linux) is not installed: one case left out";
}

// The test plays a board that never greets; the programmer waits until told to stop.
TEST_F(Quorbel, StopsOnASignalAndGivesThePortBack) {
  for (const int number : endingSignals()) {
    const int status = 128 + number; // 130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP
    PtyPair pty;
    const std::string before = settingsText(pty.path());
    auto quorbel = start({"-i", "-p", pty.path()});
    ASSERT_TRUE(quorbel->waitForOutput(kPrompt)) << out();
    // The prompt alone does not prove that the programmer already waits. Only when it is idle does
    // the signal test the end of a wait and not of the steps before it.
    ASSERT_TRUE(waitUntilIdle(quorbel->pid())) << "not waiting for the greeting";
    quorbel->signal(number);
    EXPECT_EQ(quorbel->wait(), status) << strsignal(number);
    // The line break closes the prompt's line, so that a shell's own prompt starts on a new one.
    EXPECT_EQ(out(), kBanner + kPrompt + "\n") << strsignal(number);
    EXPECT_EQ(err(), "") << strsignal(number);
    EXPECT_EQ(settingsText(pty.path()), before) << strsignal(number);
    const int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the lock is released: " << strsignal(number);
    close(fd);
    // A loop that kept asking for input instead of sleeping would use far more processor time than
    // this.
    EXPECT_LT(quorbel->cpuSeconds(), 0.25) << "waiting is not spinning";
  }
}

// quorbel started with SIGTERM already pending: it is heard once the file has been handled,
// before the board is reset.
TEST_F(Quorbel, StopsBeforeTheBoardOnASignalThatCameDuringTheFile) {
  // A valid file, so the run gets past it and only the signal can keep it from the board.
  writeFile(dir.file("prog.hex"), kProgramAt234);
  PtyPair pty;
  const std::string before = settingsText(pty.path());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // Forked by hand, because the signal has to be blocked and pending in the process before the
  // programmer takes it over.
  if (child == 0) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr); // kept, like the pending signal, across exec
    raise(SIGTERM);
    const int out = open(dir.file("quorbel.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    // The name "prog" is relative and is found only from this folder.
    if (chdir(dir.path().c_str()) == 0)
      execl(QUORBEL_BIN, QUORBEL_BIN, "prog", "-p", pty.path().c_str(), nullptr);
    // Reached only if the programmer could not be started. _exit leaves at once, without running
    // the exit handlers inherited from the test.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The programmer has to end by itself with 128 + 15 as its status; being killed by SIGTERM would
  // look different here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 143);
  EXPECT_EQ(out(), kBanner + "File: prog.hex\n\n") << "no prompt: the board is not reset";
  EXPECT_EQ(pty.received(), "");
  EXPECT_EQ(settingsText(pty.path()), before);
}

TEST_F(Quorbel, EndsWhenTheLineHangsUpWhileWaiting) {
  PtyPair pty;
  auto quorbel = start({"-i", "-p", pty.path()});
  // Waiting for the prompt makes sure that the port is open and the reset is under way; an earlier
  // hang-up would fail the opening instead.
  ASSERT_TRUE(quorbel->waitForOutput(kPrompt)) << out();
  pty.hangUp();
  EXPECT_EQ(quorbel->wait(), 2);
  EXPECT_EQ(out(), kBanner + kPrompt + "\rSerial Communication error :(\n");
  EXPECT_EQ(err(), "Rx Error\n" + kNoGreeting + kScriptHint + "\n")
      << "one failed read, not a loop of them";
  EXPECT_LT(quorbel->cpuSeconds(), 0.25);
}

TEST_F(AgainstTheSimulatedBoard, StopsOnASignalInTheMiddleOfAWrite) {
  writeFile(dir.file("prog.hex"), kThreeBlocks);
  SimulatedBoard board(dir, boardOptions({"--rate", "1000"})); // a block takes half a second
  auto quorbel = start({"prog", "-p", board.path()}, programmerEnvironment());
  // The dots show that writing has begun, and the slow rate leaves time for the signal to arrive
  // before the board has finished.
  ASSERT_TRUE(quorbel->waitForOutput("Programming: ......")) << out();
  quorbel->signal(SIGINT);
  EXPECT_EQ(quorbel->wait(), 130);
  EXPECT_EQ(out(), kBanner + "File: prog.hex\n\n" + kPrompt + "\rProgramming: ......\n")
      << "the line is closed, no failure is reported";
  EXPECT_EQ(err(), "");
  // One pulse starts the board. The second, which follows a success, must not come after a stop.
  EXPECT_EQ(resetPulses(dir.file("rts")).size(), 1u);
}

TEST_F(AgainstTheSimulatedBoard, FailsTheWriteWhenTheLineHangsUp) {
  writeFile(dir.file("prog.hex"), kThreeBlocks);
  SimulatedBoard board(dir, boardOptions({"--hang-up-after", "2"}));
  auto quorbel = start({"prog", "-p", board.path()}, programmerEnvironment());
  EXPECT_EQ(quorbel->wait(), 2);
  EXPECT_EQ(out(), kBanner + "File: prog.hex\n\n" + kPrompt + "\rProgramming: ......" +
                       "Failed to program TALVORIN (error: 2)\n");
  // Only the failed read is looked for; other text on standard error does not fail this test.
  EXPECT_NE(err().find("Rx Error\n"), std::string::npos);
}

// The run goes on to its end, port given back, but output that was lost is a failure.
TEST_F(AgainstTheSimulatedBoard, FailsWhenItsOutputCannotBeWritten) {
  struct Case {
    std::string outPath; // empty: a pipe whose reader is gone
    std::string err;
  };
  const Case cases[] = {
      {"", "Cannot write standard output: Broken pipe\n"},
      {"/dev/full", "Cannot write standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    TempDir scratch;
    SimulatedBoard board(scratch, boardOptions());
    const std::string before = settingsText(board.path());
    // Started directly, because the two outputs go to different places here. A status of 2 for the
    // broken pipe also means that the programmer reported the failed write and was not killed by
    // SIGPIPE.
    Process quorbel({QUORBEL_BIN, "-i", "-p", board.path()}, c.outPath, scratch.file("err"),
                    programmerEnvironment());
    EXPECT_EQ(quorbel.wait(), 2) << c.err;
    EXPECT_EQ(readFile(scratch.file("err")), c.err);
    EXPECT_EQ(board.requests(), "6 2 00000000\n") << c.err;
    // Lost output must not cut the run short before the port has been restored.
    EXPECT_EQ(settingsText(board.path()), before) << c.err;
  }
}

// Closed, descriptors 0, 1 and 2 would be taken by the signal descriptor and the port, and the
// messages meant for them would go down the line.
TEST_F(AgainstTheSimulatedBoard, SendsNoTextDownTheLineWithItsStandardDescriptorsClosed) {
  writeFile(dir.file("bad.hex"), kBadChecksum);
  struct Case {
    std::string closing; // shell redirections
    std::vector<std::string> args;
    bool locked; // the port is held by another process
    int status;
    const char* why;
  };
  // A newly opened descriptor gets the lowest free number. With 1 or 2 closed, the port could get
  // that number, and a message for standard output or standard error would then reach the board.
  // Each row produces messages at a different point of the run.
  const Case cases[] = {
      {"<&- >&-", {"bad"}, false, 2, "the messages"},
      {"<&- >&- 2>&-", {"-v", "bad"}, false, 2, "all three"},
      {">&- 2>&-", {"-i"}, true, 3, "the port's own message"},
  };
  for (const Case& c : cases) {
    PtyPair pty;
    const int holder = c.locked ? open(pty.path().c_str(), O_RDWR | O_NOCTTY) : -1;
    if (c.locked) {
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    // The redirections apply to the exec, so the programmer starts with these descriptors closed
    // while the test keeps its own.
    std::string command = "exec \"$0\" \"$@\" " + c.closing;
    std::vector<std::string> argv{"/bin/sh", "-c", command, QUORBEL_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.insert(argv.end(), {"-p", pty.path()});
    const RunResult result = runBounded(argv, dir.path());
    EXPECT_EQ(result.status, c.status) << c.why;
    // The terminal's other end would receive any message that went astray.
    EXPECT_EQ(pty.received(), "") << c.why;
    if (holder >= 0) close(holder);
  }

  SimulatedBoard board(dir, boardOptions());
  // A whole exchange with input and output closed. Status 0 shows that an output closed from the
  // start does not count as lost output, unlike a broken pipe or a full device.
  const RunResult result = runBounded(
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&- >&-", QUORBEL_BIN, "-i", "-p", board.path()},
      dir.path(), programmerEnvironment());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(board.requests(), "6 2 00000000\n") << "the board heard nothing else";
}

} // namespace
