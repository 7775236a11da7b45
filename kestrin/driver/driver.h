// kestrin's run from the names on its command line to the listing: the names of the files it
// reads and writes, which output it takes or refuses, what becomes of the ELF, the readings of
// the input (the first pass, made again when the ELF is another build's; -f's; the listing's),
// and the messages in their order.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "listing/listing.h"
#include "listing/outputfile.h"
#include "naming/names.h"
#include "symbols/elffile.h"
#include "symbols/sourcelines.h"

constexpr size_t kNameSize = PATH_MAX;
constexpr size_t kShownNameSize = 4 * kNameSize + 1; // every byte of a name shown as \ooo at most

// Copies `head` followed by `tail` into a name buffer of kNameSize; false when it does not fit.
bool composeName(char* name, const char* head, const char* tail);

// The name of a file beside the input: the last path component's final extension (a "." after
// its leading dots) becomes `extension`, and a component without one gets it appended. `name`
// may be `inputName` itself.
char* siblingName(char* name, const char* inputName, const char* extension);

// The names of one run's files: the input as opened, the listing, the map and the ELF.
struct RunNames {
  char input[kNameSize];
  char output[kNameSize];
  char map[kNameSize];
  char elf[kNameSize];
};

// The listing's name, `typedOutput` or the input's with ".s" added when it is nullptr, and the
// names beside the input; nullptr, or the name that is too long.
const char* deriveNames(RunNames* names, const char* typedOutput);

// The files that kestrin reads beside the listing it writes.
struct InputNames {
  const char* input;
  const char* map;
  const char* elf;
};

// Whether the opened output `output` is the input, the map or the ELF (also through a link).
bool isAnInput(const struct stat& output, const InputNames& inputs);

// Where the listing would take an input's place. The map's place is refused while there is no
// map (the next run would read the listing as its map); the ELF's only when a file or a link
// is there, for a stale one or one that is no ELF is opened all the same.
bool takesAnInputsPlace(const char* target, const InputNames& inputs);

// kChecking: read, and used should the first pass find the input its build.
enum class ElfUse { kAbsent, kRefused, kUsed, kChecking };

// What became of the ELF beside the input, said only once the input has passed its check.
struct ElfOutcome {
  ElfUse use;
  char refusal[8 * kNameSize + 256]; // the line on standard error, with its reason, or ""
  char shownElf[kShownNameSize];
  char shownInput[kShownNameSize];
};

// The ELF beside the input as read and checked.
struct ElfReading {
  ElfSymbols symbols;
  ElfSegments segments;
  BuildCheck check;
  ElfOutcome outcome;
};

// Reads the ELF `elfName` beside the input, showing `visitor` its symbols when given. kChecking
// when it may be used: `elf->segments` stay open and `elf->check` is started, for the first pass
// to show it the input's records (seeBuildRecord), after which finishElfCheck decides.
ElfUse readElfBeside(const char* elfName, FILE* input, ElfReading* elf,
                     const ElfSymbolVisitor* visitor = nullptr);

// Compares one of the input's data records with the ELF's flash bytes; `elf` is the ElfReading.
void seeBuildRecord(void* elf, const HexRecord& record);

// kUsed when the records seen were the ELF's build, else kRefused with the refusal to be said;
// the segments are closed either way.
ElfUse finishElfCheck(ElfReading* elf, const char* inputName);

// What the command line's options ask of a run.
struct KestrinOptions {
  bool sourceLines;                 // -l: the ELF's source file and line before their code
  bool sourceText;                  // -S: and the text of that line
  std::vector<const char*> folders; // --source-dir: where -S looks for the files too
  bool names;                       // -n: names where the listing shows numbers
  bool follow;                      // -f: code, data and sets found by following the code
};

// The names for -n, and the line on standard error of what it lacked, or "": a shown name and
// the words after it.
struct NameReading {
  bool wanted;         // -n: the ELF's names are gathered as it is read
  NameSources sources; // the ELF's names, then the map's, until the index is built of them
  NameIndex index;
  char lack[kShownNameSize + 64];
};

// The ELF's source lines when they are asked for and it is used.
struct SourceReading {
  SourceLines lines;
  SourceTexts texts;
  char failure[kShownNameSize + 256 + 32]; // the line on standard error, with its reason, or ""
  std::string notFound;                    // the lines on standard error of the files not found
};

// Everything one run keeps, megabytes of it: created once, in static storage, by main.
struct KestrinRun {
  RunNames names;
  char shownMapName[kShownNameSize];
  ListingTables tables;
  FirstPassFindings findings;
  ElfReading elf;
  SourceReading sources;
  NameReading naming;
  OutputFile output;
  ListingText text;
  // Read more than once (by the first pass, by -f and by the listing), the input comes in
  // pieces larger than the stream's default; a map of many entries runs to megabytes.
  char inputBuffer[1 << 16];
  char mapBuffer[1 << 16];
};

// The whole run on the input as typed and the output as typed (nullptr: the listing beside the
// input, "-": standard output); the exit status.
int runKestrin(KestrinRun* run, const char* typedInput, const char* typedOutput,
               const KestrinOptions& options);
