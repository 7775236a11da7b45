// Names as both tools' messages show them: control characters, escape sequences, backslashes and
// double quotes as C escapes, so that a name can neither act on the terminal nor end its quotes;
// every other name as it is.
#include "shownname.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// What showName writes to a stream for `name`.
std::string shownOnAStream(const std::string& name) {
  FILE* out = tmpfile();
  showName(out, name.c_str());
  std::string text(static_cast<size_t>(ftell(out)), '\0');
  rewind(out);
  EXPECT_EQ(fread(&text[0], 1, text.size(), out), text.size());
  fclose(out);
  return text;
}

struct ShownCase {
  std::string name;
  std::string shown;
  const char* why;
};

const ShownCase kShownCases[] = {
    {"prog.hex", "prog.hex", "a plain name"},
    {"/dev/ttyUSB0", "/dev/ttyUSB0", "a port"},
    {"", "", "an empty name"},
    {"dir/my prog (2).hex", "dir/my prog (2).hex", "blanks and punctuation"},
    {"my prog (v2)~.hex", "my prog (v2)~.hex", "more punctuation"},
    {"a\\b\"c.hex", "a\\\\b\\\"c.hex", "a backslash and a quote, also without a control"},
    {"back\\slash", "back\\\\slash", "a backslash, so that escapes stay unambiguous"},
    {"say \"hi\"", "say \\\"hi\\\"", "double quotes, which would end the message's quotes"},
    {"x\" not found", "x\\\" not found", "a quote that would pass for the end of the name"},
    {"caf\xC3\xA9.hex", "caf\xC3\xA9.hex", "UTF-8 letters"},
    {"gr\xc3\xbc\xc3\x9f"
     "e.hex",
     "gr\xc3\xbc\xc3\x9f"
     "e.hex",
     "UTF-8 as it is"},
    {"\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\xA0", "\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\xA0",
     "three and four bytes, and U+00A0"},
    {"\xe2\x82\xac \xf0\x9f\x94\xa5", "\xe2\x82\xac \xf0\x9f\x94\xa5", "three and four bytes"},
    {"\x1B[2J\x1B[31mred.hex", "\\033[2J\\033[31mred.hex", "escape sequences"},
    {"\x1b]0;owned\a", "\\033]0;owned\\a", "an escape sequence that sets the title"},
    {"two\nlines\r\t.hex", "two\\nlines\\r\\t.hex", "line ends and a tab"},
    {"a\nb\rc\td", "a\\nb\\rc\\td", "line ends and a tab between letters"},
    {"\x1b[2J", "\\033[2J", "an escape sequence that clears the screen"},
    {"\a\b\v\f", "\\a\\b\\v\\f", "the other letters of C"},
    {"\x01\x1F\x7F", "\\001\\037\\177", "other controls and DEL in octal"},
    {"a\\b\"\n", "a\\\\b\\\"\\n", "backslashes and quotes beside a control"},
    {"\xC2\x9B"
     "31m",
     "\\302\\23331m", "a C1 control in UTF-8"},
    {"\x9B"
     "31m",
     "\\23331m", "a raw C1 control"},
    {"\xFF\xFE", "\\377\\376", "bytes of no character"},
    {"\xc0\xaf", "\\300\\257", "an overlong form"},
    {"\xC0\xAF\xE0\x80\xAF", "\\300\\257\\340\\200\\257", "overlong forms"},
    {"\xED\xA0\x80", "\\355\\240\\200", "a surrogate"},
    {"\xF4\x90\x80\x80", "\\364\\220\\200\\200", "past U+10FFFF"},
    {"\xE2\x82", "\\342\\202", "a sequence cut short by the end"},
    {"a\xc3", "a\\303", "a character cut short by the end"},
    {"\xE2\x82"
     "x",
     "\\342\\202x", "a sequence cut short by a letter"},
    {"\xc3(", "\\303(", "a lead byte without its continuation"},
};

TEST(ShowName, EscapesWhatATerminalCouldObeyAndWhatWouldEndTheQuotes) {
  for (const ShownCase& c : kShownCases) {
    char shown[128];
    EXPECT_EQ(needsEscapes(c.name.c_str()), c.shown != c.name) << c.why;
    EXPECT_EQ(showName(shown, sizeof shown, c.name.c_str()), shown) << c.why;
    EXPECT_EQ(std::string(shown), c.shown) << c.why;
    EXPECT_EQ(shownOnAStream(c.name), c.shown) << c.why;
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

} // namespace
