// kestrin's listings of the fixtures, the example and a large generated program are exactly the
// ones recorded (as SHA-256 digests) in the digest file; tests/kestrin/golden-listings records
// them again when a listing is meant to change.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "testsupport.h"

namespace {

// "digest  case" lines as a map from case to digest.
std::map<std::string, std::string> digestsOf(const std::string& text) {
  std::map<std::string, std::string> digests;
  std::istringstream lines(text);
  std::string digest;
  std::string name;
  while (lines >> digest >> name)
    digests[name] = digest;
  return digests;
}

TEST(GoldenListings, MatchTheRecordedDigests) {
  const std::map<std::string, std::string> recorded =
      digestsOf(readFile(TEST_DATA_DIR "/golden-listings.sha256"));
  ASSERT_FALSE(recorded.empty());
  const std::string bash = findOnPath("bash");
  ASSERT_FALSE(bash.empty());
  const RunResult run =
      runProgram({bash, SOURCE_DIR "/tests/kestrin/golden-listings", KESTRIN_BIN, MAKEHEX_BIN});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::map<std::string, std::string> listed = digestsOf(run.out);
  for (const auto& [name, digest] : recorded) {
    const auto found = listed.find(name);
    ASSERT_NE(found, listed.end()) << name << " was not listed";
    EXPECT_EQ(found->second, digest) << "the listing of " << name << " changed";
  }
  EXPECT_EQ(listed.size(), recorded.size()) << run.out;
}

} // namespace
