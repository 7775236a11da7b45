// The bash completion of kestrin, quorbel and talvorin-sim, in bash as it runs a completion:
// the words typed so far, the completion function that the script registered, the candidates
// it offers. And the script where cmake --install puts it, under each program's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "testsupport.h"

namespace {

// Sources the script, sets the words as bash does for a completion at the end of the last
// one, calls the function registered for the first, and prints what it offers.
constexpr const char* kCompleteAtEnd =
    R"(source "$1"; shift; eval "$PRELUDE"
registered=$(complete -p "$1") || exit 1
function=${registered#*-F }; function=${function%% *}
COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
"$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}")";

class Completion : public testing::Test {
protected:
  void SetUp() override {
    bash = findOnPath("bash");
    if (bash.empty()) GTEST_SKIP() << "bash is not installed";
    mkdir(dir.file("dev").c_str(), 0755);
    for (const char* name : {"prog.hex", "PROG2.HEX", "notes.txt", "dev/ttyUSB0", "dev/ttyUSB1",
                             "dev/ttyS0", "talvorin"})
      writeFile(dir.file(name), "");
  }

  // The candidates, sorted; `prelude` runs once the script is loaded.
  std::vector<std::string> complete(const std::vector<std::string>& words,
                                    const std::string& prelude = "") {
    std::vector<std::string> argv{bash, "-c", kCompleteAtEnd, "bash", COMPLETION_SCRIPT};
    argv.insert(argv.end(), words.begin(), words.end());
    const RunResult result = runProgram(argv, dir.path(), "", {"PRELUDE=" + prelude});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> candidates;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) candidates.push_back(line);
    std::sort(candidates.begin(), candidates.end());
    return candidates;
  }

  std::string bash;
  TempDir dir;
};

TEST_F(Completion, RegistersAllThreePrograms) {
  const RunResult result =
      runProgram({bash, "-c", "source \"$1\" && complete -p kestrin quorbel talvorin-sim", "bash",
                  COMPLETION_SCRIPT});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "complete -F _kestrin kestrin\n"
                        "complete -F _quorbel quorbel\n"
                        "complete -F _talvorin_sim talvorin-sim\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(Completion, OffersHexFilesOptionsAndSerialDevices) {
  using Words = std::vector<std::string>;
  const std::string devices = "_talvorin_serial_patterns=(\"$PWD/dev/ttyUSB*\")";
  const std::string port = dir.file("dev/ttyUSB");
  // quorbel -l as a function: two adapters of one kind, told apart by their serials, and one
  // without a serial.
  const std::string adapters = "quorbel() { [[ $1 == -l ]] && printf '%s\\t%s\\t%s\\n'"
                               " usb:0403:6001:A50285BI 'FT232R USB UART' /dev/ttyUSB0"
                               " usb:1a86:7523 'USB Serial' /dev/ttyUSB1"
                               " usb:0403:6001:A9XK3L1Q 'FT232R USB UART' /dev/ttyUSB2; }";
  const std::string kFirstAdapter = "usb:0403:6001:A50285BI";
  const std::string kSecondAdapter = "usb:0403:6001:A9XK3L1Q";
  struct Case {
    Words words;
    std::string prelude;
    Words candidates;
  };
  const std::vector<Case> cases = {
      {{"quorbel", ""}, "", {"PROG2.HEX", "dev", "prog.hex"}}, // folders, and .hex in any case
      {{"quorbel", "-v", "p"}, "", {"prog.hex"}},
      {{"quorbel", "-w", "no"}, "", {}}, // no HEX file of that name
      {{"quorbel", "-"}, "", {"--list", "--version", "-i", "-l", "-p", "-r", "-t", "-v", "-w"}},
      {{"quorbel", "-r", "n"}, "", {"notes.txt"}}, // any name for the file read into
      {{"quorbel", "-t", ""}, "", {}},             // seconds
      {{"quorbel", "-p", ""}, devices, {port + "0", port + "1"}},
      {{"quorbel", "-i", "-p", port + "1"}, devices, {port + "1"}},
      // No device of that name: files, such as the link talvorin-sim --link makes.
      {{"quorbel", "-p", dir.file("tal")}, devices, {dir.file("talvorin")}},
      // USB identities from quorbel -l, each from after the last colon bash split the word at.
      {{"quorbel", "-p", "u"}, adapters, {kFirstAdapter, kSecondAdapter, "usb:1a86:7523"}},
      {{"quorbel", "-p", "usb", ":", ""},
       adapters,
       {"0403:6001:A50285BI", "0403:6001:A9XK3L1Q", "1a86:7523"}},
      {{"quorbel", "-i", "-p", "usb", ":", "0403", ":", "6001", ":", "A9"}, adapters, {"A9XK3L1Q"}},
      {{"quorbel", "-p", "usb", ":", "1a"}, adapters, {"1a86:7523"}},
      // None of that identity, or no quorbel: the devices there are, else files.
      {{"quorbel", "-p", "usb", ":", "9"}, adapters, {}},
      {{"quorbel", "-p", "u"}, "quorbel() { return 127; }", {}},
      {{"kestrin", ""}, "", {"PROG2.HEX", "dev", "prog.hex"}},
      {{"kestrin", "-"},
       "",
       {"--follow", "--help", "--lines", "--names", "--source", "--source-dir", "--version", "-S",
        "-f", "-h", "-l", "-n"}},
      {{"kestrin", "-l", "-"},
       "",
       {"--follow", "--lines", "--names", "--source", "--source-dir", "-S", "-f", "-l", "-n"}},
      {{"kestrin", "-f", ""}, "", {"PROG2.HEX", "dev", "prog.hex"}},
      {{"kestrin", "-S", ""}, "", {"PROG2.HEX", "dev", "prog.hex"}},
      {{"kestrin", "--source-dir", "d"}, "", {"dev"}}, // a folder
      {{"kestrin", "-S", "--source-dir", "dev", ""}, "", {"PROG2.HEX", "dev", "prog.hex"}},
      {{"kestrin", "prog.hex", "n"}, "", {"notes.txt"}}, // the listing: any name
      {{"kestrin", "-l", "prog.hex", "n"}, "", {"notes.txt"}},
      {{"kestrin", "prog.hex", "-"}, "", {}},       // no option after the input
      {{"kestrin", "prog.hex", "out", ""}, "", {}}, // no third argument
      {{"talvorin-sim", "--lo"}, "", {"--load", "--log"}},
      {{"talvorin-sim", "--load", ""}, "", {"PROG2.HEX", "dev", "prog.hex"}},
      {{"talvorin-sim", "--log", "n"}, "", {"notes.txt"}},
      {{"talvorin-sim", "--rate", ""}, "", {}},
      {{"talvorin-sim", "--st"}, "", {"--stale-read"}},
      {{"talvorin-sim", "--ch"}, "", {"--chatter"}},
      {{"talvorin-sim", "--chatter", ""}, "", {}},    // milliseconds
      {{"talvorin-sim", "--stale-read", ""}, "", {}}, // a request number
      {{"talvorin-sim", "--version", ""}, "", {}},    // the board's MAJOR.MINOR
  };
  for (const Case& c : cases) {
    std::string typed;
    for (const std::string& word : c.words)
      typed += "'" + word + "' ";
    EXPECT_EQ(complete(c.words, c.prelude), c.candidates) << typed;
  }
}

// Every serial device there is, as the system has them now.
TEST_F(Completion, OffersTheSystemsSerialDevices) {
  std::vector<std::string> expected;
  for (const char* pattern : {"/dev/ttyUSB", "/dev/ttyACM"})
    for (int i = 0; i < 64; ++i)
      if (fileExists(pattern + std::to_string(i))) expected.push_back(pattern + std::to_string(i));
  if (expected.empty()) GTEST_SKIP() << "no /dev/ttyUSB* or /dev/ttyACM* is plugged in";
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(complete({"quorbel", "-p", "/dev/tty"}), expected);
}

TEST_F(Completion, IsInstalledUnderEachProgramsName) {
  const RunResult installed =
      runProgram({CMAKE_COMMAND, "--install", BUILD_DIR, "--prefix", dir.file("usr")});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  const std::string folder = dir.file("usr/share/bash-completion/completions/");
  for (const char* name : {"kestrin", "quorbel", "talvorin-sim"}) {
    const std::string path = folder + name;
    EXPECT_EQ(readFile(path), readFile(COMPLETION_SCRIPT)) << name;
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_mode & 0777, 0644u) << "sourced, not run: " << name;
    // bash-completion loads the file of the program being completed; it registers all three.
    const RunResult loaded = runProgram(
        {bash, "-c", "source \"$1\" && complete -p kestrin quorbel talvorin-sim", "bash", path});
    EXPECT_EQ(loaded.status, 0) << name;
    EXPECT_EQ(std::count(loaded.out.begin(), loaded.out.end(), '\n'), 3) << name;
  }
}

} // namespace
