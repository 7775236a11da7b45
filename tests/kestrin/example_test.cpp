// The shipped example program lists exactly as its committed listing, run as a user runs it.
#include <gtest/gtest.h>

#include <string>

#include "testsupport.h"

namespace {

TEST(Example, ListsBlinkAsCommitted) {
  const std::string examples = EXAMPLES_DIR;
  TempDir dir;
  writeFile(dir.file("blink.hex"), readFile(examples + "/blink.hex"));
  writeFile(dir.file("blink.map"), readFile(examples + "/blink.map")); // for the headings
  writeFile(dir.file("blink.elf"), readFile(examples + "/blink.elf")); // for the static functions
  const RunResult result = runProgram({KESTRIN_BIN, "blink.hex"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(readFile(dir.file("blink.hex.s")), readFile(examples + "/blink.hex.s"));
}

} // namespace
