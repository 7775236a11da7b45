// Every way kestrin can fail, in one table: what it prints (byte for byte), the status 1, and
// what it leaves on disk. Which files are invalid Intel HEX is the validation's own table
// (tests/hexfile); here one such file stands for them all.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "preload.h"
#include "testsupport.h"

namespace {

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
  std::string out; // standard output, exactly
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

// What each regular file of `names` holds, "" for anything else.
std::vector<std::string> contentsOf(const TempDir& dir, const std::vector<std::string>& names) {
  std::vector<std::string> contents;
  for (const std::string& name : names) {
    struct stat status;
    const bool regular = stat(dir.file(name).c_str(), &status) == 0 && S_ISREG(status.st_mode);
    contents.push_back(regular ? readFile(dir.file(name)) : "");
  }
  return contents;
}

TEST(KestrinFailures, EveryFailureNamesItsFileAndEndsWithStatus1) {
  const std::string tooLong(PATH_MAX, 'n');
  const Failure failures[] = {
      {"the input under neither name", files({}), {"prog"}, "\nFile \"prog\" not found\n\n"},
      {"a folder is no input",
       [](const TempDir& d) { mkdir(d.file("dir.hex").c_str(), 0755); },
       {"dir.hex"},
       "\nFile \"dir.hex\" not found\n\n"},
      {"an invalid HEX file: a line too short after a valid one",
       files({{"bad.hex", ":020000041D00DD\n:0000\n"}}),
       {"bad.hex"},
       announced("bad.hex", "bad.map") + "Invalid HEX file \n"},
      {"an input name longer than a path",
       files({}),
       {tooLong},
       "\nFile name too long: \"" + tooLong + "\"\n\n"},
      {"an output name longer than a path",
       files({{"prog.hex", kProgram}}),
       {"prog.hex", tooLong},
       "\nFile name too long: \"" + tooLong + "\"\n\n"},
      {"an output in a folder that does not exist",
       files({{"prog.hex", kProgram}}),
       {"prog.hex", "gone/out.s"},
       announced("prog.hex", "prog.map") +
           "\nCannot create output file \"gone/out.s\": No such file or directory\n\n"},
      {"an output that is a folder",
       [](const TempDir& d) {
         writeFile(d.file("prog.hex"), kProgram);
         mkdir(d.file("out.s").c_str(), 0755);
       },
       {"prog.hex", "out.s"},
       announced("prog.hex", "prog.map") +
           "\nCannot create output file \"out.s\": Is a directory\n\n"},
      {"an output that is the input",
       files({{"prog.hex", kProgram}}),
       {"prog.hex", "./prog.hex"},
       announced("prog.hex", "prog.map") +
           "\nOutput file \"./prog.hex\" is an input file; nothing written\n\n"},
      {"an output where the map is looked for, with no map there",
       files({{"prog.hex", kProgram}}),
       {"prog.hex", "prog.map"},
       announced("prog.hex", "prog.map") +
           "\nOutput file \"prog.map\" is an input file; nothing written\n\n"},
      {"an output that is a link to where the map is looked for",
       [](const TempDir& d) {
         writeFile(d.file("prog.hex"), kProgram);
         mkdir(d.file("dir").c_str(), 0755);
         symlink("../prog.map", d.file("dir/out.s").c_str());
       },
       {"prog.hex", "dir/out.s"},
       announced("prog.hex", "prog.map") +
           "\nOutput file \"dir/out.s\" is an input file; nothing written\n\n"},
      {"a map that is a link to where the output goes",
       [](const TempDir& d) {
         writeFile(d.file("prog.hex"), kProgram);
         symlink("out.s", d.file("prog.map").c_str());
       },
       {"prog.hex", "./out.s"},
       announced("prog.hex", "prog.map") +
           "\nOutput file \"./out.s\" is an input file; nothing written\n\n"},
      {"an output that is the ELF in use, as the user named it",
       [](const TempDir& d) {
         for (const char* name : {"MX7-USB.hex", "MX7-USB.map", "MX7-USB.elf"})
           writeFile(d.file(name),
                     readFile(TEST_DATA_DIR "/fixtures/chipkit-mx7-usb/" + std::string(name)));
       },
       {"MX7-USB.hex", "MX7-USB.elf"},
       announced("MX7-USB.hex", "MX7-USB.map") +
           "\nOutput file \"MX7-USB.elf\" is an input file; nothing written\n\n"},
      {"an ELF that is a link to where the output goes",
       [](const TempDir& d) {
         writeFile(d.file("prog.hex"), kProgram);
         symlink("out.s", d.file("prog.elf").c_str());
       },
       {"prog.hex", "out.s"},
       announced("prog.hex", "prog.map") +
           "\nOutput file \"out.s\" is an input file; nothing written\n\n"},
      {"an output that is a full device",
       files({{"prog.hex", kProgram}}),
       {"prog.hex", "/dev/full"},
       announced("prog.hex", "prog.map") +
           " (Not found! Continuing without it!)\nOutput file:\n  /dev/full\n\n"
           "\nCannot write output file \"/dev/full\": No space left on device\n\n"},
      {"an output that is the map through a link",
       [](const TempDir& d) {
         writeFile(d.file("prog.hex"), kProgram);
         writeFile(d.file("prog.map"), "map\n");
         symlink("prog.map", d.file("out.s").c_str());
       },
       {"prog.hex", "out.s"},
       announced("prog.hex", "prog.map") +
           "\nOutput file \"out.s\" is an input file; nothing written\n\n"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.why);
    const TempDir dir;
    f.setUp(dir);
    const std::vector<std::string> folder = namesIn(dir.path());
    const std::vector<std::string> before = contentsOf(dir, folder);

    const RunResult result = run(dir, f.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, f.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(namesIn(dir.path()), folder) << "no listing is created";
    EXPECT_TRUE(contentsOf(dir, folder) == before) << "the input files are untouched";
  }
}

// The listing stops at a file size limit as it would on a full disk: the run says why, an older
// listing keeps its bytes, and nothing new is left behind, also through a link.
TEST(KestrinFailures, LeavesTheOutputAsItWasWhenTheListingCannotBeWritten) {
  const std::string older(14537, 'o');
  const struct {
    const char* why;
    std::function<void(const TempDir&)> setUp;
    const char* kept; // the file that holds the older listing, if any
  } cases[] = {
      {"a new listing", files({}), nullptr},
      {"an older listing", files({{"big.s", older}}), "big.s"},
      {"an older listing through a link",
       [&older](const TempDir& d) {
         writeFile(d.file("old.s"), older);
         symlink("old.s", d.file("big.s").c_str());
       },
       "old.s"},
      {"a link to a file not there yet",
       [](const TempDir& d) { symlink("new.s", d.file("big.s").c_str()); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const TempDir dir;
    writeFile(dir.file("big.hex"),
              readFile(TEST_DATA_DIR "/fixtures/armstrong-01_Blink/01_Blink.X.production.hex"));
    c.setUp(dir);
    const std::vector<std::string> folder = namesIn(dir.path());
    const RunResult result = run(dir, {"big.hex", "big.s"}, "ulimit -f 8; trap '' XFSZ;");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, announced("big.hex", "big.map") +
                              " (Not found! Continuing without it!)\nOutput file:\n  big.s\n\n"
                              "\nCannot write output file \"big.s\": File too large\n\n");
    EXPECT_EQ(namesIn(dir.path()), folder) << "nothing is left behind";
    if (c.kept != nullptr) {
      EXPECT_EQ(readFile(dir.file(c.kept)), older);
    }
  }
}

// A listing is made again from its inputs: it takes its name, over an older one or not, without
// waiting for the disk, here one on which no file is ever synced.
TEST(KestrinFailures, TakesTheListingsNameWithoutWaitingForTheDisk) {
  const std::string older(14537, 'o');
  const struct {
    const char* why;
    std::function<void(const TempDir&)> setUp;
    const char* listing; // the file that the listing ends in
  } cases[] = {
      {"a new listing", files({}), "big.s"},
      {"an older listing", files({{"big.s", older}}), "big.s"},
      {"an older listing through a link",
       [&older](const TempDir& d) {
         writeFile(d.file("old.s"), older);
         symlink("old.s", d.file("big.s").c_str());
       },
       "old.s"},
  };
  const std::vector<std::string> env = withPreload({}, FAILING_SYNC_SEAM_LIB);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const TempDir dir;
    writeFile(dir.file("big.hex"),
              readFile(TEST_DATA_DIR "/fixtures/armstrong-01_Blink/01_Blink.X.production.hex"));
    c.setUp(dir);
    const RunResult result = runProgram({KESTRIN_BIN, "big.hex", "big.s"}, dir.path(), "", env);
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(dir.file(c.listing)).rfind("Automatic translation", 0), 0u);
  }
}

// The signals whose default action ends a program, but SIGKILL, which none can catch.
std::vector<int> stopSignals() {
  std::vector<int> numbers{SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,   SIGALRM,
                           SIGPROF, SIGPIPE, SIGXCPU, SIGXFSZ, SIGPOLL, SIGVTALRM, SIGABRT,
                           SIGSEGV, SIGBUS,  SIGILL,  SIGFPE,  SIGTRAP, SIGSYS};
#ifdef SIGSTKFLT
  numbers.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
  numbers.push_back(SIGPWR);
#endif
  numbers.insert(numbers.end(), {SIGRTMIN, SIGRTMIN + 1, SIGRTMAX});
  return numbers;
}

// A signal that the test runs with ignored is taken as it comes for the programs it starts,
// and no core file lands among the files looked at.
class DefaultDisposition {
public:
  explicit DefaultDisposition(int number) : number_(number) {
    struct sigaction deflt {};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    sigaction(number, &deflt, &before_);
    getrlimit(RLIMIT_CORE, &core_);
    const rlimit none{0, core_.rlim_max};
    setrlimit(RLIMIT_CORE, &none);
  }
  ~DefaultDisposition() {
    sigaction(number_, &before_, nullptr);
    setrlimit(RLIMIT_CORE, &core_);
  }
  DefaultDisposition(const DefaultDisposition&) = delete;
  DefaultDisposition& operator=(const DefaultDisposition&) = delete;

private:
  int number_;
  struct sigaction before_;
  rlimit core_;
};

// Stopped while its input is slow to come, by any signal that ends it, kestrin leaves no file
// behind and an older listing as it was.
TEST(KestrinFailures, LeavesTheOutputAsItWasWhenStopped) {
  // A sanitizer's handler of a fault stays in place; here the faults come from outside.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string asanOptions =
      "ASAN_OPTIONS=" + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
      "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
      "handle_abort=0";
  const std::string older(14537, 'o');
  for (const int number : stopSignals()) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(strsignal(number) + std::string(existing ? ", an older listing" : ""));
      const DefaultDisposition deflt(number);
      const TempDir dir;
      ASSERT_EQ(mkfifo(dir.file("slow.hex").c_str(), 0644), 0);
      if (existing) writeFile(dir.file("keep.s"), older);
      const std::vector<std::string> folder = namesIn(dir.path());
      // Held open for writing, the FIFO keeps kestrin waiting in its reading.
      const int writer = open(dir.file("slow.hex").c_str(), O_RDWR);
      ASSERT_GE(writer, 0);
      BackgroundProgram kestrin({KESTRIN_BIN, "slow.hex", "keep.s"}, Sink::discarded(),
                                Sink::discarded(), {asanOptions}, dir.path());
      // The listing's file appears before the input is read.
      for (int waited = 0; namesIn(dir.path()).size() == folder.size() && waited < 20000;
           waited += 10)
        usleep(10000);
      ASSERT_EQ(namesIn(dir.path()).size(), folder.size() + 1);
      EXPECT_EQ(kestrin.stop(number), 128 + number);
      close(writer);
      EXPECT_EQ(namesIn(dir.path()), folder) << "nothing is left behind";
      if (existing) {
        EXPECT_EQ(readFile(dir.file("keep.s")), older);
      }
    }
  }
}

// The failures that come once the output is open, before its listing begins. An older
// listing keeps its bytes, and no new file is left behind.
TEST(KestrinFailures, LeavesTheOutputAsItWasWhenTheListingNeverBegins) {
  const struct {
    const char* why;
    std::string input;
    std::string map;
    std::string contents;   // of the input file
    std::string shellInput; // what the shell runs to feed kestrin's standard input, if anything
    std::string out;        // the rest of standard output after the announcement
  } cases[] = {
      {"an invalid HEX file", "bad.hex", "bad.map", ":020000041D00DD\n:0000\n", "",
       "Invalid HEX file \n"},
      {"too many targets", "huge.hex", "huge.map", programWithTooManyTargets(), "",
       " (Not found! Continuing without it!)\nOutput file:\n  keep.s\n\n"
       "Too many branch and jump targets in \"huge.hex\": more than 1048575\n\n"},
      // Validation reads a pipe to its end, and nothing is left for the two passes.
      {"an input that cannot be read again", "/dev/stdin", "/dev/stdin.map", kProgram,
       "cat prog.hex |",
       " (Not found! Continuing without it!)\nOutput file:\n  keep.s\n\n"
       "\nCannot read input file \"/dev/stdin\" again: Illegal seek\n\n"},
  };
  const std::string older(14537, 'o');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (const bool existing : {true, false}) {
      const TempDir dir;
      writeFile(dir.file(c.shellInput.empty() ? c.input : "prog.hex"), c.contents);
      if (existing) writeFile(dir.file("keep.s"), older);
      const std::vector<std::string> folder = namesIn(dir.path());

      const RunResult result = run(dir, {c.input, "keep.s"}, c.shellInput);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, announced(c.input, c.map) + c.out);
      EXPECT_EQ(namesIn(dir.path()), folder) << "no file is created";
      if (existing) {
        EXPECT_EQ(readFile(dir.file("keep.s")), older) << "the older listing keeps its bytes";
      }
    }
  }
}

// The first `count` lines of `text`.
std::string firstLines(const std::string& text, size_t count) {
  size_t end = 0;
  for (size_t line = 0; line < count; ++line) {
    const size_t lineEnd = text.find('\n', end);
    if (lineEnd == std::string::npos) return text;
    end = lineEnd + 1;
  }
  return text.substr(0, end);
}

// The environment of a run whose input `file` the seam writes anew from `from` at its return
// `at` to the input's start.
std::vector<std::string> rewriteSeam(const std::string& file, const std::string& from,
                                     const char* at, bool timesKept) {
  return withPreload({"KESTRIN_REWRITE_FILE=" + file, "KESTRIN_REWRITE_FROM=" + from,
                      std::string("KESTRIN_REWRITE_AT=") + at,
                      std::string("KESTRIN_REWRITE_TIMES=") + (timesKept ? "kept" : "new")},
                     REWRITE_SEAM_LIB);
}

// A build that writes the input anew while kestrin reads it (between two of its passes, by
// the seam at kestrin's return to the input's start) fails the run: the later passes would
// list other bytes than the first checked. An older listing keeps its bytes and no new file is
// left behind; the same bytes written anew, with their time kept, change nothing.
TEST(KestrinFailures, LeavesTheOutputAsItWasWhenTheInputChangesWhileItIsRead) {
  const std::string program =
      hexFileOfWords(std::vector<uint32_t>(512, 0x24420001), 0x1D000000, 16);
  const std::string otherWords =
      hexFileOfWords(std::vector<uint32_t>(512, 0x24420002), 0x1D000000, 16);
  std::string badLine = program; // the same size, a checksum wrong in the last data record
  const size_t checksum = badLine.rfind(kHexEndOfFile) - 3;
  badLine[checksum] = badLine[checksum] == '0' ? '1' : '0';
  const std::string fixture = TEST_DATA_DIR "/fixtures/chipkit-mx7-usb/MX7-USB";
  const std::string withElf = readFile(fixture + ".hex");
  const std::string announcedAlone =
      announced("prog.hex", "prog.map") +
      " (Not found! Continuing without it!)\nOutput file:\n  keep.s\n\n";
  const std::string changed = "Input file changed while it was read; nothing written\n";
  const struct {
    const char* why;
    std::string input;   // the HEX file's contents when kestrin starts
    std::string rewrite; // what it is written anew with
    const char* at;      // which return to its start the rewrite comes at
    bool timesKept;
    bool elf; // the fixture with its map and ELF, else prog.hex alone
    bool failing;
    bool elfRefused = false; // the first pass, which checks the ELF, read the bytes written anew
  } cases[] = {
      {"cut short before the listing", program, firstLines(program, 9), "1", false, false, true},
      {"written twice over before the listing", program, program + program, "1", false, false,
       true},
      {"a line made invalid before the listing, its size and time kept", program, badLine, "1",
       true, false, true},
      {"cut short before the first pass, which checks the ELF", withElf,
       firstLines(withElf, 40) + kHexEndOfFile, "1", false, true, true, true},
      {"cut short before the listing, beside the ELF", withElf,
       firstLines(withElf, 40) + kHexEndOfFile, "2", false, true, true},
      {"other words of the same size, at a new time", program, otherWords, "1", false, false, true},
      {"the same bytes written anew, their time kept", program, program, "1", true, false, false},
  };
  const std::string older(14537, 'o');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const TempDir dir;
    const std::string input = c.elf ? "MX7-USB.hex" : "prog.hex";
    writeFile(dir.file(input), c.input);
    // Long ago: a file written anew gets a time of its own, however coarse the clock of files.
    const timespec longAgo[2] = {{1000000000, 5}, {1000000000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file(input).c_str(), longAgo, 0), 0);
    if (c.elf) {
      for (const char* extension : {".map", ".elf"})
        writeFile(dir.file(std::string("MX7-USB") + extension), readFile(fixture + extension));
    }
    writeFile(dir.file("keep.s"), older);
    const TempDir source; // outside the folder looked at
    writeFile(source.file("rewrite.hex"), c.rewrite);
    const std::vector<std::string> folder = namesIn(dir.path());
    const RunResult result =
        runProgram({KESTRIN_BIN, input, "keep.s"}, dir.path(), "",
                   rewriteSeam(dir.file(input), source.file("rewrite.hex"), c.at, c.timesKept));
    EXPECT_EQ(readFile(dir.file(input)), c.rewrite) << "the seam wrote the input anew";
    EXPECT_EQ(result.status, c.failing ? 1 : 0);
    const std::string elfLine = c.elfRefused ? "" : "  MX7-USB.elf\n";
    EXPECT_EQ(result.out, c.elf ? "Input files:\n  MX7-USB.hex\n  MX7-USB.map\n" + elfLine +
                                      "Output file:\n  keep.s\n\n"
                                : announcedAlone);
    const std::string refusal = "MX7-USB.elf: not the build of MX7-USB.hex (first difference at ";
    if (c.elfRefused) {
      EXPECT_EQ(result.err.substr(0, refusal.size()), refusal);
      EXPECT_EQ(result.err.substr(result.err.find('\n') + 1), changed);
    } else {
      EXPECT_EQ(result.err, c.failing ? changed : "");
    }
    EXPECT_EQ(namesIn(dir.path()), folder) << "nothing is left behind";
    if (c.failing) {
      EXPECT_EQ(readFile(dir.file("keep.s")), older) << "the older listing keeps its bytes";
    } else {
      EXPECT_EQ(readFile(dir.file("keep.s")).rfind("Automatic translation", 0), 0u);
    }
  }
}

// The ELF is checked by the first pass as it reads the input: beside it the input is read twice,
// as without it, and returns to its start once before each pass.
TEST(KestrinFailures, ReadsTheInputTwiceBesideItsElf) {
  const std::string fixture = TEST_DATA_DIR "/fixtures/chipkit-mx7-usb/MX7-USB";
  const std::string hex = readFile(fixture + ".hex");
  const TempDir dir;
  writeFile(dir.file("MX7-USB.hex"), hex);
  for (const char* extension : {".map", ".elf"})
    writeFile(dir.file(std::string("MX7-USB") + extension), readFile(fixture + extension));
  const TempDir source;
  writeFile(source.file("rewrite.hex"), firstLines(hex, 40) + kHexEndOfFile);
  const RunResult result =
      runProgram({KESTRIN_BIN, "MX7-USB.hex", "out.s"}, dir.path(), "",
                 rewriteSeam(dir.file("MX7-USB.hex"), source.file("rewrite.hex"), "3", false));
  EXPECT_EQ(readFile(dir.file("MX7-USB.hex")), hex) << "no third return to the start";
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Input files:\n  MX7-USB.hex\n  MX7-USB.map\n  MX7-USB.elf\nOutput file:\n  out.s\n\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(dir.file("out.s")).rfind("Automatic translation", 0), 0u);
}

} // namespace
