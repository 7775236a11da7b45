// The disassembler's command line, file finding, names, messages and exit statuses, run as a
// user runs it: in a scratch folder, comparing standard output and files byte for byte.
#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport.h"

namespace {

const std::string kUsage = "\nIntel-HEX to MIPS disassembler for PIC32, V0.2\n"
                           "Copyright (c) the kestrin authors\n"
                           "Released under the MIT License\n\n"
                           "Usage: kestrin <inFile>[.hex] [outFile]\n"
                           "Default file extension is \".hex\"\n"
                           "(if outFile is not specified, creates \"inFile.hex.s\")\n"
                           "The map and the ELF file are read from beside inFile when they are "
                           "there\n"
                           "(\"NAME.map\" and \"NAME.elf\" for \"NAME.hex\");\n"
                           "outFile \"-\" writes the listing to standard output.\n"
                           "-l, --lines (before inFile): the ELF's source file and line before "
                           "their code\n"
                           "-S, --source (before inFile): as -l, and the text of each source "
                           "line\n"
                           "--source-dir DIR (before inFile, repeatable): where -S also looks "
                           "for the sources\n"
                           "-n, --names (before inFile): names of functions, objects and "
                           "registers for numbers\n"
                           "-f, --follow (before inFile): find the code and its set by following "
                           "it\n\n";

// Two words at 0x9D000000.
const std::string kProgram = ":020000041D00DD\n:080000000000000008000003ED\n:00000001FF\n";

// 16385 function symbols: one more than the map's table holds.
std::string mapOfOneEntryTooMany() {
  std::string map = " *(.text .stub .text.* .gnu.linkonce.t.*)\n";
  for (unsigned i = 0; i <= 16384; ++i)
    map += " 0x9d100000 f" + std::to_string(i) + "\n";
  return map;
}

const std::string kHeaderFor(const std::string& typed, const std::string& output) {
  return "Automatic translation from IntelHex file \"" + typed + "\" to \"" + output +
         "\n\nADDRESS\t\tINSTR. CODE\tMNEMONIC\n";
}

std::string announcement(const std::string& input, const std::string& map, bool mapFound,
                         const std::string& output) {
  return "Input files:\n  " + input + "\n  " + map +
         (mapFound ? "" : " (Not found! Continuing without it!)") + "\nOutput file:\n  " + output +
         "\n\n";
}

class Kestrin : public testing::Test {
protected:
  RunResult run(const std::vector<std::string>& args, const std::string& cwd = "") {
    std::vector<std::string> argv{KESTRIN_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, cwd.empty() ? dir.path() : cwd);
  }
  TempDir dir;
};

TEST_F(Kestrin, PrintsUsageForWrongArgumentsAndHelp) {
  const std::vector<std::vector<std::string>> cases = {{},
                                                       {"a", "b", "c"},
                                                       {"-h"},
                                                       {"--help"},
                                                       {"-l"},
                                                       {"-l", "a", "b", "c"},
                                                       {"-l", "-x", "a"},
                                                       {"--lines", "--help"},
                                                       {"-f"},
                                                       {"--follow", "-x", "a"}};
  for (const auto& args : cases) {
    const RunResult result = run(args);
    EXPECT_EQ(result.status, 1) << args.size() << " arguments";
    EXPECT_EQ(result.out, kUsage);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(Kestrin, TakesDashHAsAFileNameWhenAnOutputFollows) {
  const RunResult result = run({"-h", "out.s"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "\nFile \"-h\" not found\n\n");
  EXPECT_FALSE(fileExists(dir.file("out.s")));
}

TEST_F(Kestrin, FindsTheInputWithOrWithoutItsExtension) {
  writeFile(dir.file("prog.hex"), kProgram);
  for (const std::string typed : {"prog", "prog.", "prog.hex"}) {
    const RunResult result = run({typed});
    EXPECT_EQ(result.status, 0) << typed;
    EXPECT_EQ(result.out, announcement("prog.hex", "prog.map", false, "prog.hex.s")) << typed;
    EXPECT_EQ(readFile(dir.file("prog.hex.s")).rfind(kHeaderFor(typed, "prog.hex.s"), 0), 0u)
        << "the header names the input as typed: " << typed;
  }
}

TEST_F(Kestrin, ListsAFileWithoutExtensionAsItIs) {
  writeFile(dir.file("prog"), kProgram);
  const RunResult result = run({"prog"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, announcement("prog", "prog.map", false, "prog.s"));
  EXPECT_TRUE(fileExists(dir.file("prog.s")));
}

TEST_F(Kestrin, ReportsAMissingFileAsTyped) {
  writeFile(dir.file("prog.hex"), kProgram);
  mkdir(dir.file("folder.hex").c_str(), 0755);
  for (const std::string typed : {"missing", "missing.hex", "folder"}) {
    const RunResult result = run({typed});
    EXPECT_EQ(result.status, 1) << typed;
    EXPECT_EQ(result.out, "\nFile \"" + typed + "\" not found\n\n");
    EXPECT_FALSE(fileExists(dir.file(typed + ".s")));
    EXPECT_FALSE(fileExists(dir.file(typed + ".hex.s")));
  }
}

// Also the ELF's name, with no file there: it is an input only when there is one to read.
TEST_F(Kestrin, WritesTheListingToTheNamedOutput) {
  writeFile(dir.file("prog.hex"), kProgram);
  for (const std::string output : {"listing.txt", "prog.elf"}) {
    const RunResult result = run({"prog.hex", output});
    EXPECT_EQ(result.status, 0) << output;
    EXPECT_EQ(result.out, announcement("prog.hex", "prog.map", false, output));
    EXPECT_EQ(readFile(dir.file(output)).rfind(kHeaderFor("prog.hex", output), 0), 0u) << output;
    EXPECT_FALSE(fileExists(dir.file("prog.hex.s")));
  }
}

TEST_F(Kestrin, DerivesTheMapNameFromTheLastPathComponent) {
  const struct {
    const char* input;
    const char* map;
  } cases[] = {
      {"prog.hex", "prog.map"},
      {"./prog.hex", "./prog.map"},
      {"../dir/prog.hex", "../dir/prog.map"},
      {"my.prog.hex", "my.prog.map"},
      {"dir.old/prog.hex", "dir.old/prog.map"},
      {"blink.X.production.hex", "blink.X.production.map"},
      {".hex", ".hex.map"},
      {"dir.old/prog", "dir.old/prog.map"},
      {"prog", "prog.map"},
  };
  mkdir(dir.file("dir").c_str(), 0755);
  mkdir(dir.file("dir.old").c_str(), 0755);
  mkdir(dir.file("work").c_str(), 0755);
  for (const auto& c : cases) {
    const std::string input = c.input;
    const std::string cwd = input.rfind("../", 0) == 0 ? dir.file("work") : dir.path();
    writeFile(cwd + "/" + input, kProgram);
    const RunResult result = run({input, "out.s"}, cwd);
    EXPECT_EQ(result.status, 0) << input;
    EXPECT_EQ(result.out, announcement(input, c.map, false, "out.s")) << input;
  }
}

TEST_F(Kestrin, FindsTheMapBesideTheInput) {
  writeFile(dir.file("blink.X.production.hex"), kProgram);
  writeFile(dir.file("blink.X.production.map"), "");
  const RunResult result = run({"blink.X.production.hex"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, announcement("blink.X.production.hex", "blink.X.production.map", true,
                                     "blink.X.production.hex.s"));
}

// A FIFO would keep kestrin waiting for a writer, /dev/zero never ends: only a regular file is
// read as the map; for anything else the run goes on as without one and says why.
TEST_F(Kestrin, ListsWithoutAMapThatIsNoRegularFile) {
  writeFile(dir.file("prog.hex"), kProgram);
  ASSERT_EQ(run({"prog.hex", "plain.s"}).status, 0);
  const std::string plain = readFile(dir.file("plain.s"));
  const std::string header = kHeaderFor("prog.hex", "plain.s");
  const std::string words = plain.substr(header.size());

  const struct {
    const char* why;
    std::function<void()> makeMap;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(dir.file("prog.map").c_str(), 0644), 0); }},
      {"a link to /dev/zero",
       [&] { ASSERT_EQ(symlink("/dev/zero", dir.file("prog.map").c_str()), 0); }},
      {"a folder", [&] { ASSERT_EQ(mkdir(dir.file("prog.map").c_str(), 0755), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    c.makeMap();
    {
      BackgroundProgram kestrin({KESTRIN_BIN, "prog.hex"}, Sink::file(dir.file("out.txt")),
                                Sink::discarded(), {}, dir.path());
      ASSERT_EQ(kestrin.wait(), 0) << "kestrin waits on the map";
    }
    EXPECT_EQ(readFile(dir.file("out.txt")),
              "Input files:\n  prog.hex\n  prog.map: not a regular file (Not found! Continuing "
              "without it!)\nOutput file:\n  prog.hex.s\n\n");
    EXPECT_EQ(readFile(dir.file("prog.hex.s")), kHeaderFor("prog.hex", "prog.hex.s") + words);
    unlink(dir.file("prog.map").c_str());
    rmdir(dir.file("prog.map").c_str());
  }
}

// Where the map is there but cannot be opened, the reason is the system's.
TEST_F(Kestrin, SaysWhyAMapCannotBeOpened) {
  writeFile(dir.file("prog.hex"), kProgram);
  const auto announced = [](const std::string& reason) {
    return "Input files:\n  prog.hex\n  prog.map: " + reason +
           " (Not found! Continuing without it!)\nOutput file:\n  prog.hex.s\n\n";
  };
  ASSERT_EQ(symlink("prog.map", dir.file("prog.map").c_str()), 0);
  const RunResult looped = run({"prog.hex"});
  EXPECT_EQ(looped.status, 0);
  EXPECT_EQ(looped.out, announced("Too many levels of symbolic links"));
  unlink(dir.file("prog.map").c_str());

  if (geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 0000";
  writeFile(dir.file("prog.map"), "kseg0 Program-Memory Usage\n");
  chmod(dir.file("prog.map").c_str(), 0);
  const RunResult denied = run({"prog.hex"});
  EXPECT_EQ(denied.status, 0);
  EXPECT_EQ(denied.out, announced("Permission denied"));
}

// On a terminal, standard output and error meet: the note on a map too large for the table
// must not run on from the map's name.
TEST_F(Kestrin, WritesTheNoteOnAnOversizedMapOnALineOfItsOwn) {
  writeFile(dir.file("big\tone.hex"), kProgram);
  writeFile(dir.file("big\tone.map"), mapOfOneEntryTooMany());
  const std::string note =
      "Map file \"big\\tone.map\" has more than 16384 entries; kept the first 16384\n";
  const std::string head = "Input files:\n  big\\tone.hex\n  big\\tone.map\n";
  const std::string tail = "Output file:\n  big\\tone.hex.s\n\n";

  const RunResult together =
      runProgram({"/bin/sh", "-c", "exec \"$0\" 'big\tone.hex' 2>&1", KESTRIN_BIN}, dir.path());
  EXPECT_EQ(together.status, 0);
  EXPECT_EQ(together.out, head + note + tail);

  const RunResult apart = run({"big\tone.hex"});
  EXPECT_EQ(apart.out, head + tail);
  EXPECT_EQ(apart.err, note);
}

TEST_F(Kestrin, LeavesNoListingForAnInvalidFile) {
  writeFile(dir.file("bad.hex"), ":020000041D00DD\n:0400000008000003F2\n");
  const RunResult result = run({"bad"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Input files:\n  bad.hex\n  bad.mapInvalid HEX file \n");
  EXPECT_FALSE(fileExists(dir.file("bad.hex.s")));
}

// The first pass checks the file after the map and the ELF are read; what those have to say
// waits for the check, so that an invalid file is still refused with nothing else.
TEST_F(Kestrin, SaysNothingOfTheMapOrTheElfBesideAnInvalidFile) {
  const std::string badLine = ":0400000008000003F2\n";
  writeFile(dir.file("bad.hex"), kProgram + badLine);
  writeFile(dir.file("bad.map"), mapOfOneEntryTooMany());
  writeFile(dir.file("bad.elf"), "not an ELF file");
  const RunResult result = run({"bad.hex"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Input files:\n  bad.hex\n  bad.mapInvalid HEX file \n");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(fileExists(dir.file("bad.hex.s")));

  writeFile(dir.file("bad.hex"), kProgram);
  const RunResult valid = run({"bad.hex"});
  EXPECT_EQ(valid.status, 0);
  EXPECT_EQ(valid.out, "Input files:\n  bad.hex\n  bad.map\nOutput file:\n  bad.hex.s\n\n");
  EXPECT_EQ(valid.err, "Map file \"bad.map\" has more than 16384 entries; kept the first 16384\n"
                       "bad.elf: not an ELF file; not used\n");
}

TEST_F(Kestrin, ListsAnEmptyFileAsItsHeaderAlone) {
  writeFile(dir.file("empty.hex"), "");
  EXPECT_EQ(run({"empty.hex"}).status, 0);
  EXPECT_EQ(readFile(dir.file("empty.hex.s")), kHeaderFor("empty.hex", "empty.hex.s"));
}

// The ELF is opened whether or not it is used: one that is no ELF at all is an input too.
TEST_F(Kestrin, RefusesAnOutputThatIsAnInputFile) {
  writeFile(dir.file("prog.hex"), kProgram);
  writeFile(dir.file("prog.map"), "map\n");
  writeFile(dir.file("prog.elf"), "elf\n");
  symlink("prog.hex", dir.file("alias.s").c_str());
  link(dir.file("prog.map").c_str(), dir.file("hard.s").c_str());
  symlink("prog.elf", dir.file("elf-alias.s").c_str());
  link(dir.file("prog.elf").c_str(), dir.file("elf-hard.s").c_str());
  for (const std::string output : {"prog.hex", "./prog.hex", "alias.s", "prog.map", "hard.s",
                                   "prog.elf", "./prog.elf", "elf-alias.s", "elf-hard.s"}) {
    const RunResult result = run({"prog.hex", output});
    EXPECT_EQ(result.status, 1) << output;
    EXPECT_NE(
        result.out.find("\nOutput file \"" + output + "\" is an input file; nothing written\n"),
        std::string::npos)
        << result.out;
    EXPECT_EQ(readFile(dir.file("prog.hex")), kProgram) << output;
    EXPECT_EQ(readFile(dir.file("prog.map")), "map\n") << output;
    EXPECT_EQ(readFile(dir.file("prog.elf")), "elf\n") << output;
  }
}

TEST_F(Kestrin, ReportsAnOutputThatCannotBeCreated) {
  writeFile(dir.file("prog.hex"), kProgram);
  const RunResult result = run({"prog.hex", "no/such/folder/out.s"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Input files:\n  prog.hex\n  prog.map\nCannot create output file "
                        "\"no/such/folder/out.s\": No such file or directory\n\n");
}

TEST_F(Kestrin, WritesTheListingToADevice) {
  // A device cannot be emptied by truncating it, and need not be.
  writeFile(dir.file("prog.hex"), kProgram);
  const RunResult result = run({"prog.hex", "/dev/null"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, announcement("prog.hex", "prog.map", false, "/dev/null"));
}

struct stat statOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status;
}

// An older listing is replaced by a whole new one, directly or through its link, keeping its
// mode and, where kestrin may (as root), its owner and group, with no other file left beside it.
TEST_F(Kestrin, ReplacesAnOlderListingKeepingItsModeAndOwner) {
  writeFile(dir.file("prog.hex"), kProgram);
  const uid_t us = geteuid();
  const gid_t ours = getegid();
  const struct {
    const char* output;
    mode_t mode;
    uid_t owner;
    gid_t group;
  } cases[] = {
      {"link.s", 0604, us, ours},
      {"old.s", 0640, us, ours},
      {"link.s", 0644, 12345, 12345}, // another user's, as root replaces it
      {"old.s", 02750, 12346, 12347}, // a change of owner would clear the set-group-ID bit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " of " + std::to_string(c.owner));
    if (c.owner != us && us != 0) GTEST_SKIP() << "making a file of another user takes root";
    writeFile(dir.file("old.s"), std::string(20000, 'x'));
    ASSERT_EQ(chown(dir.file("old.s").c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(dir.file("old.s").c_str(), c.mode), 0);
    symlink("old.s", dir.file("link.s").c_str());
    const ino_t before = statOf(dir.file("old.s")).st_ino;
    ASSERT_EQ(run({"prog.hex", c.output}).status, 0);
    EXPECT_EQ(readFile(dir.file("old.s")).rfind(kHeaderFor("prog.hex", c.output), 0), 0u);
    EXPECT_LT(readFile(dir.file("old.s")).size(), 200u) << "the older bytes are gone";
    struct stat link;
    ASSERT_EQ(lstat(dir.file("link.s").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    const struct stat listing = statOf(dir.file("old.s"));
    EXPECT_NE(listing.st_ino, before) << "replaced, not written in place";
    EXPECT_EQ(listing.st_mode & 07777, c.mode);
    EXPECT_EQ(listing.st_uid, c.owner);
    EXPECT_EQ(listing.st_gid, c.group);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"link.s", "old.s", "prog.hex"}));
  }
}

// A new listing has the mode of any new file, also where a link leads to a file not there yet,
// in another folder; the link stays a link.
TEST_F(Kestrin, CreatesANewListingAsAnyNewFileAndWhereItsLinkLeads) {
  writeFile(dir.file("prog.hex"), kProgram);
  mkdir(dir.file("a").c_str(), 0755);
  mkdir(dir.file("b").c_str(), 0755);
  symlink("../b/step.s", dir.file("a/link.s").c_str());
  symlink("new.s", dir.file("b/step.s").c_str());
  const struct {
    const char* output;
    const char* file;
  } cases[] = {{"new.s", "new.s"}, {"a/link.s", "b/new.s"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const RunResult result = runProgram(
        {"/bin/sh", "-c", "umask 027; exec \"$0\" prog.hex " + std::string(c.output), KESTRIN_BIN},
        dir.path());
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(readFile(dir.file(c.file)).rfind(kHeaderFor("prog.hex", c.output), 0), 0u);
    EXPECT_EQ(statOf(dir.file(c.file)).st_mode & 07777, 0640u);
  }
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a", "b", "new.s", "prog.hex"}));
  EXPECT_EQ(namesIn(dir.file("a")), (std::vector<std::string>{"link.s"}));
  EXPECT_EQ(namesIn(dir.file("b")), (std::vector<std::string>{"new.s", "step.s"}));
}

// Where the folder takes no new file, the older listing is written where it is, as it can be.
TEST_F(Kestrin, WritesInPlaceWhereTheFolderTakesNoNewFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a folder of mode 0555";
  writeFile(dir.file("prog.hex"), kProgram);
  mkdir(dir.file("fixed").c_str(), 0755);
  writeFile(dir.file("fixed/old.s"), std::string(20000, 'x'));
  mkdir(dir.file("open").c_str(), 0755);
  writeFile(dir.file("open/target.s"), std::string(20000, 'x'));
  symlink("../open/target.s", dir.file("fixed/link.s").c_str());
  chmod(dir.file("fixed").c_str(), 0555);
  const ino_t inPlace = statOf(dir.file("fixed/old.s")).st_ino;
  const ino_t replaced = statOf(dir.file("open/target.s")).st_ino;

  EXPECT_EQ(run({"prog.hex", "fixed/old.s"}).status, 0);
  EXPECT_EQ(run({"prog.hex", "fixed/link.s"}).status, 0);
  chmod(dir.file("fixed").c_str(), 0755);
  EXPECT_EQ(readFile(dir.file("fixed/old.s")).rfind(kHeaderFor("prog.hex", "fixed/old.s"), 0), 0u);
  EXPECT_LT(readFile(dir.file("fixed/old.s")).size(), 200u) << "the older bytes are gone";
  EXPECT_EQ(statOf(dir.file("fixed/old.s")).st_ino, inPlace) << "written where it is";
  EXPECT_EQ(readFile(dir.file("open/target.s")).rfind(kHeaderFor("prog.hex", "fixed/link.s"), 0),
            0u);
  EXPECT_NE(statOf(dir.file("open/target.s")).st_ino, replaced)
      << "replaced in the folder the link leads to";
}

// In a sticky folder such as /tmp no one but a file's owner may replace it: a listing of another
// user that we may write is written where it is.
TEST_F(Kestrin, WritesInPlaceAnotherUsersListingInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "making a file of another user takes root";
  const std::string setpriv = findOnPath("setpriv");
  if (setpriv.empty()) GTEST_SKIP() << "setpriv, to run kestrin as nobody, is not installed";
  const std::vector<std::string> asNobody{setpriv, "--reuid=65534", "--regid=65534",
                                          "--clear-groups", KESTRIN_BIN};
  std::vector<std::string> version = asNobody;
  version.push_back("--version");
  if (runProgram(version, "/").status != 0) GTEST_SKIP() << "nobody cannot run " KESTRIN_BIN;

  chmod(dir.path().c_str(), 01777);
  writeFile(dir.file("prog.hex"), kProgram);
  writeFile(dir.file("shared.s"), std::string(20000, 'x'));
  chmod(dir.file("prog.hex").c_str(), 0644);
  chmod(dir.file("shared.s").c_str(), 0666);
  const ino_t before = statOf(dir.file("shared.s")).st_ino;
  std::vector<std::string> args = asNobody;
  args.insert(args.end(), {"prog.hex", "shared.s"});
  const RunResult result = runProgram(args, dir.path());
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(readFile(dir.file("shared.s")).rfind(kHeaderFor("prog.hex", "shared.s"), 0), 0u);
  EXPECT_LT(readFile(dir.file("shared.s")).size(), 200u) << "the older bytes are gone";
  EXPECT_EQ(statOf(dir.file("shared.s")).st_ino, before) << "written where it is";
  EXPECT_EQ(statOf(dir.file("shared.s")).st_uid, 0u) << "still its owner's";
}

// "-", or a name of what standard output already is, sends the listing there and every message
// to standard error, so that standard output holds what a listing file would.
// The tables and buffers of a run, megabytes, are no part of the stack: under a stack limit of a
// quarter mebibyte the example, its map and its ELF are listed as without one.
TEST_F(Kestrin, ListsTheSameInAQuarterMebibyteOfStack) {
  for (const char* name : {"blink.hex", "blink.map", "blink.elf"})
    writeFile(dir.file(name), readFile(std::string(EXAMPLES_DIR "/") + name));
  const RunResult plain = run({"blink.hex", "plain.s"});
  const RunResult small = runProgram(
      {"/bin/sh", "-c", "ulimit -s 256 && exec \"$0\" \"$@\"", KESTRIN_BIN, "blink.hex", "small.s"},
      dir.path());
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(small.status, plain.status);
  EXPECT_EQ(small.err, plain.err);
  EXPECT_EQ(small.out,
            "Input files:\n  blink.hex\n  blink.map\n  blink.elf\nOutput file:\n  small.s\n\n");
  const std::string listing = readFile(dir.file("plain.s"));
  const std::string header = kHeaderFor("blink.hex", "plain.s");
  ASSERT_EQ(listing.compare(0, header.size(), header), 0);
  EXPECT_EQ(readFile(dir.file("small.s")),
            kHeaderFor("blink.hex", "small.s") + listing.substr(header.size()));
}

class KestrinToStandardOutput : public Kestrin {
protected:
  void SetUp() override {
    for (const char* name : {"blink.hex", "blink.map"})
      writeFile(dir.file(name), readFile(std::string(EXAMPLES_DIR "/") + name));
  }
  // The listing that a run into a file gives, with the header naming `output`.
  std::string listingNaming(const std::string& output) {
    EXPECT_EQ(run({"blink.hex", "reference.s"}).status, 0);
    const std::string listing = readFile(dir.file("reference.s"));
    const std::string header = kHeaderFor("blink.hex", "reference.s");
    EXPECT_EQ(listing.rfind(header, 0), 0u);
    return kHeaderFor("blink.hex", output) + listing.substr(header.size());
  }
  // kestrin run by the shell, behind `before` (a pipe into it) and before `after` (a redirection).
  RunResult runInShell(const std::vector<std::string>& args, const std::string& before,
                       const std::string& after) {
    std::string command = before + " exec '" KESTRIN_BIN "'";
    for (const std::string& arg : args)
      command += " '" + arg + "'";
    return runProgram({"/bin/sh", "-c", command + " " + after}, dir.path());
  }
  RunResult runInto(const std::string& file, const std::vector<std::string>& args) {
    return runInShell(args, "", ">" + file);
  }
};

TEST_F(KestrinToStandardOutput, WritesTheListingAloneIntoAPipeOrAFile) {
  for (const std::string output : {"-", "/dev/stdout", "/dev/fd/1"}) {
    SCOPED_TRACE(output);
    const std::string expected = listingNaming(output);
    const std::string messages = announcement("blink.hex", "blink.map", true, output);

    const RunResult piped = run({"blink.hex", output});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, expected);
    EXPECT_EQ(piped.err, messages);

    const RunResult redirected = runInto("listing.txt", {"blink.hex", output});
    EXPECT_EQ(redirected.status, 0);
    EXPECT_EQ(redirected.out, "");
    EXPECT_EQ(redirected.err, messages);
    EXPECT_EQ(readFile(dir.file("listing.txt")), expected);
    EXPECT_FALSE(fileExists(dir.file("-")));
  }
}

TEST_F(KestrinToStandardOutput, TakesTheFileThatStandardOutputIsForIt) {
  // Written by name as well, the file would hold the listing and the messages over each other.
  const RunResult result = runInto("listing.txt", {"blink.hex", "listing.txt"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, announcement("blink.hex", "blink.map", true, "listing.txt"));
  EXPECT_EQ(readFile(dir.file("listing.txt")), listingNaming("listing.txt"));
}

TEST_F(KestrinToStandardOutput, LeavesStandardOutputEmptyWhenTheRunFails) {
  writeFile(dir.file("bad.hex"), ":020000041D00DD\n:0000\n");
  const struct {
    std::vector<std::string> args;
    std::string pipeIn;
    std::string err;
  } cases[] = {
      {{"missing", "-"}, "", "\nFile \"missing\" not found\n\n"},
      {{"bad.hex", "-"}, "", "Input files:\n  bad.hex\n  bad.mapInvalid HEX file \n"},
      {{"/dev/stdin", "-"},
       "cat blink.hex |",
       "Input files:\n  /dev/stdin\n  /dev/stdin.map (Not found! Continuing without it!)\n"
       "Output file:\n  -\n\n\nCannot read input file \"/dev/stdin\" again: Illegal seek\n\n"},
      {{"blink.hex", "-"},
       "",
       "Input files:\n  blink.hex\n  blink.map\nOutput file \"-\" is an input file; nothing "
       "written\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Appending to the input: the one case here in which standard output is an input file.
    const bool intoInput = c.args[0] == "blink.hex";
    const std::string before = readFile(dir.file("blink.hex"));
    const RunResult result = runInShell(c.args, c.pipeIn, intoInput ? ">>blink.hex" : "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(readFile(dir.file("blink.hex")), before);
    EXPECT_FALSE(fileExists(dir.file("-")));
  }
}

// A name on the terminal must not recolour it, clear it, pass for another line or end its
// quotes early; the listing keeps the names as they are.
TEST_F(Kestrin, ShowsNamesWithControlCharactersAndQuotesEscapedInItsMessages) {
  const std::string red = "\x1B[31mred";
  writeFile(dir.file(red + ".hex"), kProgram);
  const RunResult listed = run({red});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out,
            announcement("\\033[31mred.hex", "\\033[31mred.map", false, "\\033[31mred.hex.s"));
  EXPECT_EQ(readFile(dir.file(red + ".hex.s")).rfind(kHeaderFor(red, red + ".hex.s"), 0), 0u);
  const std::string quoted = "a\\b\"c";
  writeFile(dir.file(quoted + ".hex"), kProgram);
  const RunResult quotedListed = run({quoted});
  EXPECT_EQ(quotedListed.status, 0);
  EXPECT_EQ(quotedListed.out,
            announcement("a\\\\b\\\"c.hex", "a\\\\b\\\"c.map", false, "a\\\\b\\\"c.hex.s"));
  EXPECT_EQ(readFile(dir.file(quoted + ".hex.s")).rfind(kHeaderFor(quoted, quoted + ".hex.s"), 0),
            0u);

  writeFile(dir.file("prog.hex"), kProgram);
  std::string manyReturns;
  for (int i = 0; i < PATH_MAX; ++i)
    manyReturns += "\\r";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } failures[] = {
      {{"gone\n.hex"}, "\nFile \"gone\\n.hex\" not found\n\n"},
      {{"prog.hex", "no\tdir/\"out\".s"},
       "Input files:\n  prog.hex\n  prog.map\nCannot create output file "
       "\"no\\tdir/\\\"out\\\".s\": No such file or directory\n\n"},
      {{std::string(PATH_MAX, '\r')}, "\nFile name too long: \"" + manyReturns + "\"\n\n"},
      {{"x\" not found.hex"}, "\nFile \"x\\\" not found.hex\" not found\n\n"},
      {{"prog.hex", "no\\dir/\"out\".s"},
       "Input files:\n  prog.hex\n  prog.map\nCannot create output file "
       "\"no\\\\dir/\\\"out\\\".s\": No such file or directory\n\n"},
  };
  for (const auto& f : failures) {
    const RunResult result = run(f.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, f.out);
  }
}

// The temporary file is made relative to its folder, so that a listing's name may be as long as
// a path can be however deep its folder is.
TEST_F(Kestrin, WritesAListingWhoseNameIsAsLongAsAPathCanBe) {
  writeFile(dir.file("prog.hex"), kProgram);
  const int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dirFd, 0);
  std::string folder;
  while (folder.size() + 201 < PATH_MAX - 20) {
    folder += std::string(200, 'd');
    ASSERT_EQ(mkdirat(dirFd, folder.c_str(), 0755), 0);
    folder += '/';
  }
  folder += std::string(PATH_MAX - 11 - folder.size(), 'e'); // leaves ten for the entry
  ASSERT_EQ(mkdirat(dirFd, folder.c_str(), 0755), 0);
  const std::string name = folder + "/listing.s";
  ASSERT_EQ(name.size(), static_cast<size_t>(PATH_MAX - 1));
  const RunResult result = run({"prog.hex", name});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.out == announcement("prog.hex", "prog.map", false, name))
      << result.out.substr(0, 300);
  const int listing = openat(dirFd, name.c_str(), O_RDONLY);
  EXPECT_GE(listing, 0) << "the listing is there";
  char start[16] = {};
  EXPECT_EQ(read(listing, start, sizeof start - 1), 15);
  EXPECT_STREQ(start, "Automatic trans");
  close(listing);
  close(dirFd);
}

TEST_F(Kestrin, RefusesNamesTooLongForAPathAndCreatesNothing) {
  const std::string longest(PATH_MAX - 1, 'a');
  const std::string nearly(PATH_MAX - 3, 'a'); // fits, but not once ".hex" or ".s" is added
  const struct {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{longest + "a"}, longest + "a"},
      {{nearly}, nearly},
      {{"prog.hex", longest + "a"}, longest + "a"},
  };
  writeFile(dir.file("prog.hex"), kProgram);
  for (const auto& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "\nFile name too long: \"" + c.named + "\"\n\n");
  }
  EXPECT_FALSE(fileExists(dir.file("prog.hex.s")));
}

// Closed, descriptors 0 and 1 would go to the input and the listing, and the messages meant
// for standard output into the listing.
TEST_F(Kestrin, WritesNoMessageIntoTheListingWithItsStandardDescriptorsClosed) {
  writeFile(dir.file("prog.hex"), kProgram);
  writeFile(dir.file("bad.hex"), ":0200\n");
  ASSERT_EQ(run({"prog.hex"}).status, 0);
  const struct {
    const char* input;
    int status;
    std::string listing;
  } cases[] = {
      {"prog.hex", 0, readFile(dir.file("prog.hex.s"))},
      {"bad.hex", 1, ""}, // its message comes once the listing is open
  };
  for (const auto& c : cases) {
    for (const std::string closing : {"<&- >&-", "<&- >&- 2>&-"}) {
      const std::string input = c.input;
      unlink(dir.file(input + ".s").c_str());
      const RunResult result = runProgram(
          {"/bin/sh", "-c", "exec \"$0\" " + input + " " + closing, KESTRIN_BIN}, dir.path());
      EXPECT_EQ(result.status, c.status) << input << " " << closing;
      EXPECT_EQ(readFile(dir.file(input + ".s")), c.listing) << input << " " << closing;
    }
  }
}

} // namespace
