// The listing's file: a replacement that appears only when whole, also through its stream.
#include "listing/outputfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport.h"

namespace {

// Until it is finished the replacement is a file of its own, which abandoning removes, and so
// does a finish after a failed write.
TEST(OutputFile, ReplacesTheTargetOnlyWhenFinished) {
  const TempDir dir;
  mkdir(dir.file("a").c_str(), 0755);
  const std::string old = dir.file("a/old.s");
  writeFile(old, "older");
  enum class End { kAbandoned, kFinished, kFailedWrite };
  const struct {
    const char* why;
    End end;
  } cases[] = {
      {"abandoned", End::kAbandoned},
      {"finished", End::kFinished},
      {"finished after a write to a full disk", End::kFailedWrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    static OutputFile output;
    ASSERT_TRUE(followLinks(old.c_str(), output.target));
    struct stat existing;
    ASSERT_EQ(stat(old.c_str(), &existing), 0);
    ASSERT_TRUE(replaceTarget(&output, &existing));
    EXPECT_EQ(std::string(output.replacement.tempName).rfind(".kestrin-", 0), 0u)
        << output.replacement.tempName;
    setvbuf(output.file, nullptr, _IONBF, 0); // as kestrin writes it: each write leaves at once
    if (c.end == End::kFailedWrite) {
      const int full = open("/dev/full", O_WRONLY);
      ASSERT_GE(full, 0);
      ASSERT_EQ(dup2(full, fileno(output.file)), fileno(output.file));
      close(full);
    }
    fputs("newer", output.file);
    EXPECT_EQ(readFile(old), "older");
    const std::string tempName = dir.file("a/") + output.replacement.tempName;
    EXPECT_TRUE(fileExists(tempName)) << "in the folder of the file it replaces";
    if (c.end == End::kAbandoned) {
      abandonOutput(&output);
    } else {
      EXPECT_EQ(finishOutput(&output), c.end == End::kFinished);
    }
    EXPECT_FALSE(fileExists(tempName));
    EXPECT_EQ(readFile(old), c.end == End::kFinished ? "newer" : "older");
    writeFile(old, "older");
  }
}

} // namespace
