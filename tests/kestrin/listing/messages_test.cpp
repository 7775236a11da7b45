// kestrin's messages: every name they format shown as both tools show names.
#include "listing/messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Say, ShowsEveryNameItFormats) {
  testing::internal::CaptureStdout();
  say("File \"%s\" and \"%s\": %u%% %s \"%s\"\n", "plain", "\x1B[1m", 42u, "tail\r", "a\"b\\c");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "File \"plain\" and \"\\033[1m\": 42% tail\\r \"a\\\"b\\\\c\"\n");
}

} // namespace
