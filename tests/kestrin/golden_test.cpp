// kestrin's listings of the fixtures, the example and a large generated program are exactly the
// ones recorded (as SHA-256 digests) in the digest file; tests/kestrin/golden-listings records
// them again when a listing is meant to change. A digest that differs is explained by the
// first line that differs from the listing it was recorded from, which the script lists with
// a build of the commit that the digest file names.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "testsupport.h"

namespace {

const char kScript[] = SOURCE_DIR "/tests/kestrin/golden-listings";
constexpr int kNoReference = 3; // the script's status when the recorded build cannot be made

// "digest  case" lines as a map from case to digest; "#" lines are comments.
std::map<std::string, std::string> digestsOf(const std::string& text) {
  std::map<std::string, std::string> digests;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string digest;
    std::string name;
    if (fields >> digest >> name) digests[name] = digest;
  }
  return digests;
}

// What the script says of the first differing line of each case, listed with `kestrin`.
RunResult explain(const std::string& kestrin, const std::vector<std::string>& cases) {
  std::vector<std::string> argv{findOnPath("bash"), kScript, "--explain", kestrin, MAKEHEX_BIN};
  argv.insert(argv.end(), cases.begin(), cases.end());
  return runProgram(argv);
}

TEST(GoldenListings, MatchTheRecordedDigests) {
  const std::map<std::string, std::string> recorded =
      digestsOf(readFile(TEST_DATA_DIR "/golden-listings.sha256"));
  ASSERT_FALSE(recorded.empty());
  ASSERT_FALSE(findOnPath("bash").empty());
  const RunResult run = runProgram({findOnPath("bash"), kScript, KESTRIN_BIN, MAKEHEX_BIN});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::map<std::string, std::string> listed = digestsOf(run.out);
  std::vector<std::string> changed;
  for (const auto& [name, digest] : recorded) {
    const auto found = listed.find(name);
    ASSERT_NE(found, listed.end()) << name << " was not listed";
    if (found->second != digest) changed.push_back(name);
  }
  EXPECT_EQ(listed.size(), recorded.size()) << run.out;
  if (changed.empty()) return;
  const RunResult why = explain(KESTRIN_BIN, changed);
  ADD_FAILURE() << changed.size() << " listings changed:\n" << why.out << why.err;
}

// A kestrin that changes the last line of every listing: the explanation names that line and
// shows the recorded one, which is today's (the digests hold).
TEST(GoldenListings, ExplainAChangeByTheFirstLineThatDiffers) {
  ASSERT_FALSE(findOnPath("bash").empty());
  TempDir dir;
  const std::string changing = dir.file("kestrin");
  writeFile(changing, "#!/bin/sh\n\"" KESTRIN_BIN "\" \"$@\" || exit\n"
                      "sed -i '$s/.*/a changed line/' \"$1.s\"\n");
  chmod(changing.c_str(), 0755);
  const RunResult why = explain(changing, {"map/labelfirst"});
  if (why.status == kNoReference) GTEST_SKIP() << why.out;
  ASSERT_EQ(why.status, 0) << why.out << why.err;

  writeFile(dir.file("labelfirst.hex"), readFile(TEST_DATA_DIR "/map/labelfirst.hex"));
  writeFile(dir.file("labelfirst.map"), readFile(TEST_DATA_DIR "/map/labelfirst.map"));
  ASSERT_EQ(runProgram({KESTRIN_BIN, "labelfirst.hex"}, dir.path()).status, 0);
  std::istringstream listing(readFile(dir.file("labelfirst.hex.s")));
  std::string last;
  int count = 0;
  for (std::string line; std::getline(listing, line); ++count)
    last = line;
  EXPECT_EQ(why.out, "map/labelfirst: line " + std::to_string(count) +
                         " differs\n  recorded: " + last + "\n  now:      a changed line\n");
}

} // namespace
