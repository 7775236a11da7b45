// The listing's file: names followed through their links to where the listing goes, places
// compared whether or not a file is there, and a replacement that appears only when whole.
#include "outputfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "testsupport.h"

namespace {

class OutputFileTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(before_, sizeof before_), before_);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    mkdir("a", 0755);
    mkdir("a/b", 0755);
  }
  void TearDown() override { ASSERT_EQ(chdir(before_), 0); }
  TempDir dir;

private:
  char before_[PATH_MAX];
};

TEST_F(OutputFileTest, FollowsLinksToWhereTheyEndWhetherOrNotAFileIsThere) {
  writeFile("a/b/file.s", "x");
  symlink("b/file.s", "a/relative.s");
  symlink("../relative.s", "a/b/chain.s");
  symlink((dir.path() + "/a/b/file.s").c_str(), "absolute.s");
  symlink("b/none.s", "a/dangling.s");
  const struct {
    const char* name;
    std::string target;
  } cases[] = {
      {"plain.s", "plain.s"},
      {"a/b/file.s", "a/b/file.s"},
      {"a/relative.s", "a/b/file.s"},
      {"a/b/chain.s", "a/b/../b/file.s"},
      {"absolute.s", dir.path() + "/a/b/file.s"},
      {"a/dangling.s", "a/b/none.s"},
      {"missing/x.s", "missing/x.s"},
  };
  for (const auto& c : cases) {
    char target[PATH_MAX];
    ASSERT_TRUE(followLinks(c.name, target)) << c.name;
    EXPECT_EQ(std::string(target), c.target) << c.name;
  }
}

TEST_F(OutputFileTest, RefusesALoopAndANameTooLong) {
  symlink("two.s", "one.s");
  symlink("one.s", "two.s");
  char target[PATH_MAX];
  errno = 0;
  EXPECT_FALSE(followLinks("one.s", target));
  EXPECT_EQ(errno, ELOOP);
  errno = 0;
  EXPECT_FALSE(followLinks(std::string(PATH_MAX, 'n').c_str(), target));
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(OutputFileTest, ComparesPlacesByFolderAndName) {
  symlink("a/b/prog.map", "link.s");
  symlink("b", "a/alias");
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"prog.map", "prog.map", true},
      {"prog.map", "./prog.map", true},
      {"a/b/prog.map", "a/alias/prog.map", true}, // no file there: by the folder's identity
      {"a/b/prog.map", "a/b/../b/prog.map", true},
      {"link.s", "a/b/prog.map", true},
      {"prog.map", "a/prog.map", false},
      {"prog.map", "prog.s", false},
      {"missing/prog.map", "missing/prog.map", false}, // no folder: nothing can go there
  };
  for (const auto& c : cases)
    EXPECT_EQ(samePlace(c.a, c.b), c.same) << c.a << " and " << c.b;
}

// Until it is finished the replacement is a file of its own, which abandoning removes, and so
// does a finish after a failed write.
TEST_F(OutputFileTest, ReplacesTheTargetOnlyWhenFinished) {
  writeFile("a/old.s", "older");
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
    ASSERT_TRUE(followLinks("a/old.s", output.target));
    struct stat existing;
    ASSERT_EQ(stat("a/old.s", &existing), 0);
    ASSERT_TRUE(createReplacement(&output, &existing));
    EXPECT_EQ(std::string(output.tempName).rfind("a/.kestrin-", 0), 0u) << output.tempName;
    setvbuf(output.file, nullptr, _IONBF, 0); // as kestrin writes it: each write leaves at once
    if (c.end == End::kFailedWrite) {
      const int full = open("/dev/full", O_WRONLY);
      ASSERT_GE(full, 0);
      ASSERT_EQ(dup2(full, fileno(output.file)), fileno(output.file));
      close(full);
    }
    fputs("newer", output.file);
    EXPECT_EQ(readFile("a/old.s"), "older");
    const std::string tempName = output.tempName;
    if (c.end == End::kAbandoned) {
      abandonOutput(&output);
    } else {
      EXPECT_EQ(finishOutput(&output), c.end == End::kFinished);
    }
    EXPECT_FALSE(fileExists(tempName));
    EXPECT_EQ(readFile("a/old.s"), c.end == End::kFinished ? "newer" : "older");
    writeFile("a/old.s", "older");
  }
}

} // namespace
