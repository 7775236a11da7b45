// The run's decisions in process: the names it derives, the outputs it refuses as inputs, and
// what it makes of the ELF beside the input.
#include "driver/driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "readelf.h"
#include "testsupport.h"

namespace {

// ---- Names --------------------------------------------------------------------------------------

TEST(RunNames, DerivesTheListingTheMapAndTheElfFromTheInput) {
  struct Case {
    const char* input; // as opened
    // Null stands for no output on the command line: the listing's name is then built from the
    // input's. A typed output, "-" included, is expected back as it stands.
    const char* typedOutput;
    const char* output;
    const char* map;
    const char* elf;
  };
  // The listing's name keeps the whole input name, while the map and the ELF lose its final
  // extension: "a.b.hex" gives "a.b.hex.s" but "a.b.map". A bare final dot counts as an empty
  // extension, so "prog." gives "prog.map", yet its listing is "prog..s".
  constexpr Case kCases[] = {
      {"prog.hex", nullptr, "prog.hex.s", "prog.map", "prog.elf"},
      {"prog.hex", "listing.txt", "listing.txt", "prog.map", "prog.elf"},
      {"prog.hex", "-", "-", "prog.map", "prog.elf"},
      {"prog", nullptr, "prog.s", "prog.map", "prog.elf"},     // no extension: one appended
      {"a.b.hex", nullptr, "a.b.hex.s", "a.b.map", "a.b.elf"}, // only the final extension
      {"dir.v2/prog", nullptr, "dir.v2/prog.s", "dir.v2/prog.map", "dir.v2/prog.elf"},
      {"../x.hex", nullptr, "../x.hex.s", "../x.map", "../x.elf"},
      {".hex", nullptr, ".hex.s", ".hex.map", ".hex.elf"}, // leading dots begin no extension
      {"d/..prog.hex", nullptr, "d/..prog.hex.s", "d/..prog.map", "d/..prog.elf"},
      {"prog.", nullptr, "prog..s", "prog.map", "prog.elf"},
  };
  for (const Case& c : kCases) {
    RunNames names{};
    // The input's name has to be in the struct before the call: deriveNames takes it from there
    // and fills in the other names beside it. A null result means that every name fitted.
    snprintf(names.input, sizeof names.input, "%s", c.input);
    EXPECT_EQ(deriveNames(&names, c.typedOutput), nullptr) << c.input;
    EXPECT_STREQ(names.output, c.output) << c.input;
    EXPECT_STREQ(names.map, c.map) << c.input;
    EXPECT_STREQ(names.elf, c.elf) << c.input;
    EXPECT_STREQ(names.input, c.input) << "the input's name stays";
  }
}

// The name that is too long comes back as a pointer to the caller's own string, the input's or the
// typed output's, so the checks below compare addresses and not text.
TEST(RunNames, SaysWhichNameIsTooLong) {
  struct Case {
    // The input is all 'i', with no extension to drop, so a suffix adds its full length. With
    // ".map", kNameSize - 5 characters become kNameSize - 1 and leave one byte for the terminating
    // NUL; kNameSize - 4 become kNameSize and leave none.
    size_t inputLength;
    const char* typedOutput;
    bool inputTooLong; // else the typed output is
  };
  // kNameSize characters leave no room for the NUL. The string must outlive the cases, which hold
  // its pointer and are told apart by it below.
  const std::string longOutput(kNameSize, 'o');
  const Case cases[] = {
      {kNameSize - 2, nullptr, true},        // no room for ".s"
      {kNameSize - 4, "listing.txt", true},  // nor for ".map"
      {kNameSize - 5, "listing.txt", false}, // ".map" fits: nothing too long
      {4, longOutput.c_str(), false},        // the output as typed
  };
  for (const Case& c : cases) {
    RunNames names{};
    const std::string input(c.inputLength, 'i');
    snprintf(names.input, sizeof names.input, "%s", input.c_str());
    const char* tooLong = deriveNames(&names, c.typedOutput);
    if (c.inputTooLong)
      EXPECT_EQ(tooLong, names.input) << c.inputLength;
    else if (c.typedOutput == longOutput.c_str())
      EXPECT_EQ(tooLong, c.typedOutput);
    else
      EXPECT_EQ(tooLong, nullptr) << c.inputLength;
  }
}

// ---- Outputs refused as inputs ------------------------------------------------------------------

TEST(RunOutput, RefusesEveryPlaceOfAnInputAndNoOther) {
  struct Case {
    const char* output;
    bool mapThere;
    std::string elfThere; // "", "file", or "link": a link that leads nowhere
    bool refused;
  };
  const Case kCases[] = {
      {"prog.hex", false, "", true},
      {"./prog.hex", false, "", true},
      {"prog.map", false, "", true}, // no map: the next run would read the listing as one
      {"prog.map", true, "", true},
      {"prog.elf", false, "", false}, // no ELF: nothing is lost there
      {"prog.elf", false, "file", true},
      {"prog.elf", false, "link", true}, // a link that leads nowhere is still there
      {"prog.hex.s", true, "file", false},
      {"listing.txt", false, "", false},
  };
  for (const Case& c : kCases) {
    // A new folder for each case, so that no map, ELF or link of an earlier row is still there.
    TempDir dir;
    writeFile(dir.file("prog.hex"), ":00000001FF\n");
    if (c.mapThere) writeFile(dir.file("prog.map"), "");
    if (c.elfThere == "file") writeFile(dir.file("prog.elf"), "elf\n");
    // nowhere.elf is never made, so stat() on the link fails and only a look at the link itself,
    // as by lstat(), finds something there.
    if (c.elfThere == "link") {
      ASSERT_EQ(symlink("nowhere.elf", dir.file("prog.elf").c_str()), 0);
    }
    // Named strings, because the pointers from c_str() below are valid only as long as the strings
    // they come from.
    const std::string input = dir.file("prog.hex"), map = dir.file("prog.map"),
                      elf = dir.file("prog.elf");
    const InputNames inputs{input.c_str(), map.c_str(), elf.c_str()};
    EXPECT_EQ(takesAnInputsPlace(dir.file(c.output).c_str(), inputs), c.refused)
        << c.output << " map " << c.mapThere << " elf " << c.elfThere;
  }
}

// Here the output's name tells nothing: isAnInput gets the status of the output and the names of
// the inputs. A hard link shares its file's device and inode number, and stat() follows a symbolic
// link to the file it leads to.
TEST(RunOutput, KnowsAnOpenedOutputThatIsAnInputUnderAnotherName) {
  TempDir dir;
  writeFile(dir.file("prog.hex"), ":00000001FF\n");
  writeFile(dir.file("prog.map"), "");
  writeFile(dir.file("prog.elf"), "elf\n");
  writeFile(dir.file("other.s"), "");
  ASSERT_EQ(link(dir.file("prog.hex").c_str(), dir.file("hard.s").c_str()), 0);
  // The target is relative to the link's own folder, so it leads to the prog.map beside it
  // wherever the test runs.
  ASSERT_EQ(symlink("prog.map", dir.file("soft.s").c_str()), 0);
  ASSERT_EQ(link(dir.file("prog.elf").c_str(), dir.file("elf.s").c_str()), 0);
  const std::string input = dir.file("prog.hex"), map = dir.file("prog.map"),
                    elf = dir.file("prog.elf");
  const InputNames inputs{input.c_str(), map.c_str(), elf.c_str()};
  struct Case {
    const char* output;
    bool isInput;
  };
  constexpr Case kCases[] = {
      {"hard.s", true}, {"soft.s", true}, {"elf.s", true}, {"other.s", false}};
  for (const Case& c : kCases) {
    struct stat status;
    ASSERT_EQ(stat(dir.file(c.output).c_str(), &status), 0) << c.output;
    EXPECT_EQ(isAnInput(status, inputs), c.isInput) << c.output;
  }
}

// ---- The ELF's outcome --------------------------------------------------------------------------

// The ELF read beside the input, then shown the input's records as the first pass shows them.
ElfUse checkElfAgainst(FILE* input, const std::string& inputName, const std::string& elf,
                       ElfReading* reading, bool* checked) {
  *checked = readElfBeside(elf.c_str(), input, reading) == ElfUse::kChecking;
  // Any use but kChecking is already final, so the input's records are not gone through and the
  // outcome stands as the reading left it.
  if (!*checked) return reading->outcome.use;
  static ListingTables tables; // megabytes: off the stack
  static FirstPassFindings findings;
  // Being static, the tables still hold what an earlier call collected.
  clearListingTables(&tables);
  // The watch ties the callback to this reading, the same one that finishElfCheck judges; the
  // verdict can therefore only be asked for once the pass over the input is done.
  const RecordWatch watch = {seeBuildRecord, reading};
  collectTargets(input, tables, &findings, &watch);
  return finishElfCheck(reading, inputName.c_str());
}

TEST(RunElf, SaysWhatBecameOfTheElfBesideTheInput) {
  REQUIRE_FIXTURES();
  // Two fixtures give a match and a mismatch: the first one's ELF is tried with its own HEX file
  // and then with the second one's, which it was not built with.
  const std::string own = kElfFixtures[0].file(".hex");
  const std::string other = kElfFixtures[1].file(".hex");
  TempDir dir;
  writeFile(dir.file("text.elf"), "not an ELF file");
  struct Case {
    std::string elf;
    std::string input;
    ElfUse use;
    bool checked;             // against the input's records
    // Only the start is compared, because the address of the first difference depends on the
    // fixtures; the message's end is checked apart.
    std::string refusalStart; // "" for none
  };
  const std::string elf = kElfFixtures[0].file(".elf");
  // Both refusals end in kRefused, but at different stages: text.elf fails while it is read,
  // before any record is seen, whereas the foreign build is a readable ELF that only the
  // comparison with the records can turn down.
  const Case cases[] = {
      {dir.file("absent.elf"), own, ElfUse::kAbsent, false, ""},
      {dir.file("text.elf"), own, ElfUse::kRefused, false,
       dir.file("text.elf") + ": not an ELF file; not used\n"},
      {elf, own, ElfUse::kUsed, true, ""},
      {elf, other, ElfUse::kRefused, true,
       elf + ": not the build of " + other + " (first difference at 0x"},
  };
  for (const Case& c : cases) {
    auto reading = std::make_unique<ElfReading>(); // megabytes: off the stack
    FILE* input = fopen(c.input.c_str(), "rb");
    ASSERT_NE(input, nullptr) << c.input;
    bool checked = false;
    const ElfUse use = checkElfAgainst(input, c.input, c.elf, reading.get(), &checked);
    fclose(input);
    EXPECT_EQ(use, c.use) << c.elf;
    // The use is both returned and kept in the reading, and the two must agree whether the run
    // ended early or after the check.
    EXPECT_EQ(reading->outcome.use, c.use) << c.elf;
    EXPECT_EQ(checked, c.checked) << c.elf;
    // This holds for each outcome, kUsed included: once the verdict is known, the bytes kept for
    // the comparison are no longer held.
    EXPECT_TRUE(reading->segments.run.empty()) << c.elf << ": the flash bytes are given back";
    const std::string refusal = reading->outcome.refusal;
    if (c.refusalStart.empty()) {
      EXPECT_EQ(refusal, "") << c.elf;
    } else {
      EXPECT_EQ(refusal.substr(0, c.refusalStart.size()), c.refusalStart) << c.elf;
      // 11 is the length of "; not used\n", its newline counted.
      EXPECT_EQ(refusal.substr(refusal.size() - 11), "; not used\n") << c.elf;
    }
  }
}

} // namespace
