// File names in messages: as they are, or with C-style escapes when a terminal could take
// something in them for a command.
#include "messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ShownCase {
  std::string name;
  std::string shown;
  const char* why;
};

const ShownCase kShownCases[] = {
    {"prog.hex", "prog.hex", "a plain name"},
    {"", "", "an empty name"},
    {"dir/my prog (2).hex", "dir/my prog (2).hex", "blanks and punctuation"},
    {"a\\b\"c.hex", "a\\b\"c.hex", "a backslash and a quote alone need no escapes"},
    {"caf\xC3\xA9.hex", "caf\xC3\xA9.hex", "UTF-8 letters"},
    {"\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\xA0", "\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\xA0",
     "three and four bytes, and U+00A0"},
    {"\x1B[2J\x1B[31mred.hex", "\\033[2J\\033[31mred.hex", "escape sequences"},
    {"two\nlines\r\t.hex", "two\\nlines\\r\\t.hex", "line ends and a tab"},
    {"\a\b\v\f", "\\a\\b\\v\\f", "the other letters of C"},
    {"\x01\x1F\x7F", "\\001\\037\\177", "other controls in octal"},
    {"a\\b\"\n", "a\\\\b\\\"\\n", "with an escape, backslashes and quotes get theirs too"},
    {"\xC2\x9B"
     "31m",
     "\\302\\23331m", "a C1 control in UTF-8"},
    {"\x9B"
     "31m",
     "\\23331m", "a raw C1 control"},
    {"\xFF\xFE", "\\377\\376", "bytes of no character"},
    {"\xC0\xAF\xE0\x80\xAF", "\\300\\257\\340\\200\\257", "overlong forms"},
    {"\xED\xA0\x80", "\\355\\240\\200", "a surrogate"},
    {"\xF4\x90\x80\x80", "\\364\\220\\200\\200", "past U+10FFFF"},
    {"\xE2\x82", "\\342\\202", "a sequence cut short by the end"},
    {"\xE2\x82"
     "x",
     "\\342\\202x", "a sequence cut short by a letter"},
};

TEST(ShowName, EscapesOnlyNamesThatATerminalCouldObey) {
  for (const ShownCase& c : kShownCases) {
    char shown[128];
    EXPECT_EQ(needsEscapes(c.name.c_str()), c.shown != c.name) << c.why;
    EXPECT_EQ(showName(shown, sizeof shown, c.name.c_str()), shown) << c.why;
    EXPECT_EQ(std::string(shown), c.shown) << c.why;
  }
}

TEST(ShowName, CutsShortBetweenEscapesWhenTheBufferIsFull) {
  const struct {
    size_t size;
    const char* shown;
  } cases[] = {{1, ""},      {2, "a"},     {3, "a"},         {4, "a\\n"},
               {5, "a\\nb"}, {8, "a\\nb"}, {9, "a\\nb\\033"}};
  for (const auto& c : cases) {
    char shown[16];
    memset(shown, 'x', sizeof shown);
    showName(shown, c.size, "a\nb\x1B");
    EXPECT_STREQ(shown, c.shown) << c.size << " bytes";
  }
}

TEST(Say, ShowsEveryNameItFormats) {
  testing::internal::CaptureStdout();
  say("File \"%s\" and \"%s\": %u%% %s\n", "plain", "\x1B[1m", 42u, "tail\r");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "File \"plain\" and \"\\033[1m\": 42% tail\\r\n");
}

} // namespace
