// Replacing a file as both tools do: names followed through their links or refused, places
// compared whether or not a file is there, a temporary file beside the final name that takes it
// only when complete, with the older file's mode.
#include "replacement.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport.h"

namespace {

constexpr ReplacementStyle kHidden = {".tool-", false};
constexpr ReplacementStyle kNamedAfterIt = {nullptr, true};

class InAFolder : public testing::Test {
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

using FollowLinks = InAFolder;

TEST_F(FollowLinks, ToWhereTheyEndWhetherOrNotAFileIsThere) {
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

TEST_F(FollowLinks, RefusesALoopAndANameTooLong) {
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

TEST_F(FollowLinks, ComparesPlacesByFolderAndName) {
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

TEST_F(FollowLinks, OrRefusesEveryNameButARegularFile) {
  writeFile("a/file.s", "x");
  symlink("file.s", "a/link.s");
  EXPECT_TRUE(regularOrAbsent("a/file.s"));
  EXPECT_TRUE(regularOrAbsent("a/missing.s"));
  EXPECT_FALSE(regularOrAbsent("a/link.s")) << "a link, although it leads to a regular file";
  EXPECT_FALSE(regularOrAbsent("a/b"));
  EXPECT_FALSE(regularOrAbsent("/dev/null"));
}

// The temporary's name in each style, the file beside its final name until it takes it.
TEST(Replacement, AppearsUnderItsNameOnlyWhenCommitted) {
  const struct {
    ReplacementStyle style;
    const char* tempStart;
  } cases[] = {{kNamedAfterIt, "back.hex."}, {kHidden, ".tool-"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tempStart);
    TempDir dir;
    const std::string name = dir.file("back.hex");
    writeFile(name, "old\n");
    struct stat existing;
    ASSERT_EQ(stat(name.c_str(), &existing), 0);
    Replacement file;
    ASSERT_TRUE(createReplacement(name.c_str(), &existing, c.style, &file));
    EXPECT_EQ(std::string(file.tempName).rfind(c.tempStart, 0), 0u);
    EXPECT_EQ(strlen(file.tempName), strlen(c.tempStart) + 6);
    EXPECT_TRUE(fileExists(dir.file(file.tempName))) << "beside its final name";
    ASSERT_EQ(write(file.fd, "new\n", 4), 4);
    EXPECT_EQ(readFile(name), "old\n") << "not before it is complete";
    ASSERT_TRUE(commitReplacement(&file));
    EXPECT_EQ(readFile(name), "new\n");
    EXPECT_EQ(file.fd, -1);

    Replacement dropped;
    ASSERT_TRUE(createReplacement(name.c_str(), nullptr, c.style, &dropped));
    const std::string temp = dir.file(dropped.tempName);
    ASSERT_TRUE(fileExists(temp));
    discardReplacement(&dropped);
    EXPECT_FALSE(fileExists(temp));
    EXPECT_EQ(readFile(name), "new\n");
  }
}

// A file that can be made again does not wait for the disk, an older one there or not; one that
// cannot waits in either case.
TEST(Replacement, WaitsForTheDiskOnlyWhereItsStyleAsks) {
  const struct {
    ReplacementStyle style;
    bool older;
    bool synced;
  } cases[] = {{kHidden, false, false},
               {kHidden, true, false},
               {kNamedAfterIt, false, true},
               {kNamedAfterIt, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.style.tempPrefix != nullptr ? "hidden" : "named after it") +
                 (c.older ? ", over an older file" : ", new"));
    TempDir dir;
    const std::string name = dir.file("out");
    struct stat existing;
    if (c.older) {
      writeFile(name, "old\n");
      ASSERT_EQ(stat(name.c_str(), &existing), 0);
    }
    Replacement file;
    ASSERT_TRUE(createReplacement(name.c_str(), c.older ? &existing : nullptr, c.style, &file));
    EXPECT_EQ(file.syncBeforeRename, c.synced);
    ASSERT_TRUE(commitReplacement(&file));
  }
}

TEST(Replacement, AFailedRenameLeavesNothing) {
  for (const ReplacementStyle& style : {kHidden, kNamedAfterIt}) {
    SCOPED_TRACE(style.tempPrefix != nullptr ? "hidden" : "named after it");
    TempDir dir;
    const std::string folder = dir.file("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/inside").c_str(), 0755), 0); // a folder that is not empty
    struct stat existing;
    ASSERT_EQ(stat(folder.c_str(), &existing), 0);
    Replacement file;
    ASSERT_TRUE(createReplacement(folder.c_str(), &existing, style, &file))
        << "the tools refuse it before";
    const std::string temp = dir.file(file.tempName);
    ASSERT_TRUE(fileExists(temp));
    EXPECT_FALSE(commitReplacement(&file));
    EXPECT_FALSE(fileExists(temp));
    EXPECT_TRUE(fileExists(folder + "/inside")) << "the folder stays where it was";
  }
}

// The older file's other names (hard links) keep its bytes; its own name takes the new ones,
// and the folder holds nothing else, whether the replacement waits for the disk or not.
TEST(Replacement, LeavesTheOlderFileToItsOtherNames) {
  for (const ReplacementStyle& style : {kHidden, kNamedAfterIt}) {
    SCOPED_TRACE(style.tempPrefix != nullptr ? "hidden" : "named after it");
    TempDir dir;
    const std::string name = dir.file("out.s");
    writeFile(name, "old\n");
    ASSERT_EQ(link(name.c_str(), dir.file("other.s").c_str()), 0);
    struct stat existing;
    ASSERT_EQ(stat(name.c_str(), &existing), 0);
    Replacement file;
    ASSERT_TRUE(createReplacement(name.c_str(), &existing, style, &file));
    ASSERT_EQ(write(file.fd, "new\n", 4), 4);
    ASSERT_TRUE(commitReplacement(&file));
    EXPECT_EQ(readFile(name), "new\n");
    EXPECT_EQ(readFile(dir.file("other.s")), "old\n");
    struct stat other;
    ASSERT_EQ(stat(dir.file("other.s").c_str(), &other), 0);
    EXPECT_EQ(other.st_nlink, 1u) << "the older file has no name but its other one";
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"other.s", "out.s"}));
  }
}

// The older file's mode whole, the set-ID bits among them; a new file as any new one.
TEST(Replacement, KeepsTheOlderFilesMode) {
  const mode_t mask = umask(0);
  umask(mask);
  const struct {
    mode_t mode; // 0: no older file
    mode_t kept;
  } cases[] = {{0600, 0600}, {0640, 0640}, {02750, 02750}, {04755, 04755}, {0, 0666 & ~mask}};
  for (const ReplacementStyle& style : {kHidden, kNamedAfterIt}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.mode));
      TempDir dir;
      const std::string name = dir.file("old");
      struct stat existing;
      if (c.mode != 0) {
        writeFile(name, "old\n");
        ASSERT_EQ(chmod(name.c_str(), c.mode), 0);
        ASSERT_EQ(stat(name.c_str(), &existing), 0);
      }
      Replacement file;
      ASSERT_TRUE(createReplacement(name.c_str(), c.mode != 0 ? &existing : nullptr, style, &file));
      ASSERT_TRUE(commitReplacement(&file));
      struct stat status {};
      ASSERT_EQ(stat(name.c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, c.kept);
    }
  }
}

// Where the rename would be refused, the replacement is refused before anything is written: in
// a sticky folder such as /tmp only a file's owner replaces it.
TEST(Replacement, RefusesAnotherUsersFileInASharedFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "making a file of another user takes root";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 01777), 0);
  const std::string name = dir.file("shared");
  writeFile(name, "old\n");
  ASSERT_EQ(chmod(name.c_str(), 0666), 0);
  ASSERT_EQ(chown(name.c_str(), 12345, 12345), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As nobody, who may write the file but not take its name.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    struct stat existing;
    if (stat(name.c_str(), &existing) != 0) _exit(3);
    Replacement file;
    const bool created = createReplacement(name.c_str(), &existing, kNamedAfterIt, &file);
    _exit(!created && errno == EPERM ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(name), "old\n");
}

} // namespace
