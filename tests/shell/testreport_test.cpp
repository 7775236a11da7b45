// The summary that scripts/test ends with, from the JUnit files ctest writes: one line for
// every skipped test with the reason GoogleTest gave, then the counts over all files.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "testsupport.h"

namespace {

// A test case as ctest writes it into its JUnit file.
std::string testCase(const std::string& name, const std::string& status, const std::string& output,
                     const std::string& inner = "") {
  return "\t<testcase name=\"" + name + "\" classname=\"" + name + "\" time=\"0.01\" status=\"" +
         status + "\">\n" + inner + "\t\t<system-out>Running main() from gtest_main.cc\n" +
         "[ RUN      ] " + name + "\n" + output + "</system-out>\n\t</testcase>\n";
}

std::string junit(const std::string& cases) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"(empty)\"\n\ttests=\"9\"\n"
         "\t>\n" +
         cases + "</testsuite>\n";
}

const std::string kSkippedByGoogleTest =
    "\t\t<skipped message=\"SKIP_REGULAR_EXPRESSION_MATCHED\"/>\n";

TEST(TestReport, ListsEverySkippedTestWithItsReasonAndCountsThem) {
  if (findOnPath("awk").empty()) GTEST_SKIP() << "awk is not installed";
  TempDir dir;
  mkdir(dir.file("build").c_str(), 0755);
  mkdir(dir.file("build-sanitize").c_str(), 0755);
  writeFile(dir.file("build/test-results.xml"),
            junit(testCase("A.Passes", "run", "[       OK ] A.Passes (0 ms)\n") +
                  testCase("Oracle.Objdump", "notrun",
                           "/src/t.cpp:2: Skipped\nmipsel-linux-gnu-objdump &amp; &lt;its&gt; "
                           "&quot;data&quot; are &apos;missing&apos;\n"
                           "[  SKIPPED ] Oracle.Objdump (0 ms)\n",
                           kSkippedByGoogleTest) +
                  testCase("A.Fails", "fail", "/src/t.cpp:4: Failure\n[  FAILED  ] A.Fails\n",
                           "\t\t<failure message=\"\"/>\n") +
                  testCase("Root.Bare", "notrun",
                           "/src/t.cpp:9: Skipped\n\n[  SKIPPED ] Root.Bare (0 ms)\n",
                           kSkippedByGoogleTest)));
  writeFile(dir.file("build-sanitize/test-results.xml"),
            junit(testCase("A.Passes", "run", "[       OK ] A.Passes (0 ms)\n") +
                  testCase("Two.Lines", "notrun",
                           "/src/t.cpp:7: Skipped\nfirst line\nsecond line\n"
                           "[  SKIPPED ] Two.Lines (0 ms)\n",
                           kSkippedByGoogleTest) +
                  testCase("Off.Disabled", "disabled", "") +
                  testCase("Needs.Fixture", "notrun", "",
                           "\t\t<skipped message=\"Fixture dependency failed\"/>\n")));

  const RunResult result = runProgram({TEST_REPORT_SCRIPT, "build/test-results.xml",
                                       "build-sanitize/test-results.xml", "build-fuzz/none.xml"},
                                      dir.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "skipped in build/: Oracle.Objdump: mipsel-linux-gnu-objdump & <its> \"data\" are "
            "'missing'\n"
            "skipped in build/: Root.Bare: no reason given\n"
            "skipped in build-sanitize/: Two.Lines: first line second line\n"
            "skipped in build-sanitize/: Off.Disabled: disabled\n"
            "skipped in build-sanitize/: Needs.Fixture: Fixture dependency failed\n"
            "2 passed, 1 failed, 5 skipped\n");
  EXPECT_EQ(result.err, "");
}

TEST(TestReport, CountsNothingWhenNoRunLeftItsFile) {
  TempDir dir;
  const RunResult result = runProgram({TEST_REPORT_SCRIPT, "build/test-results.xml"}, dir.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "0 passed, 0 failed, 0 skipped\n");
}

} // namespace
