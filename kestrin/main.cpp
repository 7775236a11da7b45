// kestrin: Intel HEX file, linker map and ELF file in, listing out.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "symbols/elfheadings.h"
#include "hexfile.h"
#include "listing/jumptables.h"
#include "listing/listing.h"
#include "symbols/mapfile.h"
#include "listing/messages.h"
#include "listing/outputfile.h"
#include "projectversion.h"
#include "stdfds.h"

namespace {

constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 2;
constexpr size_t kNameSize = PATH_MAX;

[[noreturn]] void helpAndExit() {
  printf("\nIntel-HEX to MIPS disassembler for PIC32, V%d.%d\n", kVersionMajor, kVersionMinor);
  printf("Copyright (c) the kestrin authors\n");
  printf("Released under the MIT License\n\n");
  printf("Usage: kestrin <inFile>[.hex] [outFile]\n");
  printf("Default file extension is \".hex\"\n");
  printf("(if outFile is not specified, creates \"inFile.hex.s\")\n");
  // The lines above are the fixed usage that scripts match; these only add to it.
  printf("The map and the ELF file are read from beside inFile when they are there\n");
  printf("(\"NAME.map\" and \"NAME.elf\" for \"NAME.hex\");\n");
  printf("outFile \"-\" writes the listing to standard output.\n\n");
  exit(1);
}

[[noreturn]] void nameTooLong(const char* name) {
  say("\nFile name too long: \"%s\"\n\n", name);
  exit(1);
}

// Copies `head` followed by `tail` into a name buffer; false when it does not fit.
bool composeName(char* name, const char* head, const char* tail) {
  const size_t headLength = strlen(head);
  const size_t tailLength = strlen(tail);
  if (headLength + tailLength >= kNameSize) return false;
  memmove(name, head, headLength);
  memcpy(name + headLength, tail, tailLength + 1);
  return true;
}

// Opens the input as typed, else with one trailing "." dropped and ".hex" appended.
FILE* openInput(char* inputName, const char* typed) {
  bool tooLong = false;
  if (!composeName(inputName, typed, "")) nameTooLong(typed);
  FILE* file = openHexFile(inputName, kNameSize, &tooLong);
  if (tooLong) nameTooLong(typed);
  return file;
}

bool sameFile(const struct stat& a, const char* name) {
  struct stat b;
  return stat(name, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// "-", or a name that opens what standard output already is (/dev/stdout, /dev/fd/1, or the
// file it is redirected to): writing to it by name would interleave with our own messages.
bool namesStandardOutput(const char* name) {
  struct stat standardOutput;
  return strcmp(name, "-") == 0 ||
         (fstat(STDOUT_FILENO, &standardOutput) == 0 && sameFile(standardOutput, name));
}

[[noreturn]] void cannotCreate(const char* outputName) {
  say("\nCannot create output file \"%s\": %s\n\n", outputName, strerror(errno));
  exit(1);
}

// Keeps standard output for the listing alone: returns a descriptor of it, and points
// descriptor 1 at standard error, where every message of ours (all written to standard
// output) then goes.
int keepStandardOutputForListing(const char* outputName) {
  const int listing = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (listing < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) cannotCreate(outputName);
  return listing;
}

[[noreturn]] void refuseAsAnInput(const char* outputName) {
  say("\nOutput file \"%s\" is an input file; nothing written\n\n", outputName);
  exit(1);
}

// The files that kestrin reads beside the listing it writes.
struct InputNames {
  const char* input;
  const char* map;
  const char* elf;
};

// Refuses an output that is the input, the map or the ELF (also through a link) before
// anything of it is lost.
void refuseAnInput(int fd, const struct stat& output, const char* outputName,
                   const InputNames& inputs) {
  if (!sameFile(output, inputs.input) && !sameFile(output, inputs.map) &&
      !sameFile(output, inputs.elf))
    return;
  close(fd);
  refuseAsAnInput(outputName);
}

// Where the listing would take an input's place. The map's place is refused while there is no
// map (the next run would read the listing as its map); the ELF's only when a file or a link
// is there, for a stale one or one that is no ELF is opened all the same.
bool takesAnInputsPlace(const char* target, const InputNames& inputs) {
  struct stat elf;
  return samePlace(target, inputs.input) || samePlace(target, inputs.map) ||
         (lstat(inputs.elf, &elf) == 0 && samePlace(target, inputs.elf));
}

// The listing written in place on `fd`: an older regular file is emptied once the listing
// begins, a device or a FIFO (/dev/null) holds nothing to empty.
OutputFile* inPlace(OutputFile* output, int fd, bool toEmpty, const char* outputName) {
  output->toEmpty = toEmpty;
  output->file = fdopen(fd, "wb");
  if (output->file == nullptr) cannotCreate(outputName);
  return output;
}

// The listing's file, opened or created without changing anything of an older file.
// `standardOutput` is the descriptor kept for a listing to standard output, or -1.
OutputFile* openOutput(const char* outputName, int standardOutput, const InputNames& inputs) {
  static OutputFile output;
  struct stat status;
  if (standardOutput >= 0) {
    if (fstat(standardOutput, &status) == 0)
      refuseAnInput(standardOutput, status, outputName, inputs);
    return inPlace(&output, standardOutput, false, outputName);
  }
  if (!followLinks(outputName, output.target)) cannotCreate(outputName);
  if (takesAnInputsPlace(output.target, inputs)) refuseAsAnInput(outputName);
  const int fd = open(outputName, O_WRONLY | O_CLOEXEC); // a FIFO waits for its reader here
  if (fd < 0) {
    if (errno != ENOENT || !replaceTarget(&output, nullptr)) cannotCreate(outputName);
    return &output;
  }
  if (fstat(fd, &status) != 0) cannotCreate(outputName);
  refuseAnInput(fd, status, outputName, inputs);
  if (!S_ISREG(status.st_mode)) return inPlace(&output, fd, false, outputName);
  if (replaceTarget(&output, &status)) {
    close(fd);
    return &output;
  }
  if (!folderTakesNoNewFile(errno)) cannotCreate(outputName);
  return inPlace(&output, fd, true, outputName);
}

// Empties an older listing written in place now that the new one begins.
void beginListing(const OutputFile* output, const char* outputName) {
  if (output->toEmpty && ftruncate(fileno(output->file), 0) != 0) cannotCreate(outputName);
}

// A run that fails before its listing begins leaves the output as it was.
int failBeforeListing(OutputFile* output) {
  abandonOutput(output);
  return 1;
}

// The map is read only from a regular file: a FIFO would keep the opening or the reading
// waiting, and a device such as /dev/zero never ends. nullptr when there is none to read, with
// `reason` saying why, or nullptr when there is simply no file of that name.
FILE* openMap(const char* mapName, const char** reason) {
  *reason = nullptr;
  const int fd = open(mapName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) *reason = strerror(errno);
    return nullptr;
  }
  struct stat status;
  // O_NONBLOCK means nothing to a regular file: it may stay.
  const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  FILE* file = regular ? fdopen(fd, "rb") : nullptr;
  if (file == nullptr) {
    *reason = regular ? strerror(errno) : "not a regular file";
    close(fd);
  }
  return file;
}

// The input is read more than once; a pipe, read to its end by the first pass, cannot start
// again.
bool rewindInput(FILE* input, const char* inputName) {
  if (fseek(input, 0, SEEK_SET) == 0) {
    clearerr(input);
    return true;
  }
  say("\nCannot read input file \"%s\" again: %s\n\n", inputName, strerror(errno));
  return false;
}

// What the input is when it is opened: every pass must read those bytes. Only a regular file
// tells, by its size and modification time, that it was written meanwhile.
struct InputState {
  bool regular;
  off_t size;
  timespec modified;
};

InputState stateOf(FILE* input) {
  struct stat status;
  if (fstat(fileno(input), &status) != 0 || !S_ISREG(status.st_mode)) return {false, 0, {}};
  return {true, status.st_size, status.st_mtim};
}

bool unchangedSince(const InputState& opened, FILE* input) {
  const InputState now = stateOf(input);
  return now.regular == opened.regular && now.size == opened.size &&
         now.modified.tv_sec == opened.modified.tv_sec &&
         now.modified.tv_nsec == opened.modified.tv_nsec;
}

// A build that writes the input anew while it is listed: the passes read different files, and
// the listing of neither may take the older one's place.
int failOnChangedInput(OutputFile* output) {
  fflush(stdout);
  fputs("Input file changed while it was read; nothing written\n", stderr);
  abandonOutput(output);
  return 1;
}

// The name of a file beside the input: the last path component's final extension (a "." after
// its leading dots) becomes `extension`, and a component without one gets it appended.
char* siblingName(char* name, const char* inputName, const char* extension) {
  if (name != inputName) memmove(name, inputName, strlen(inputName) + 1);
  const char* slash = strrchr(name, '/');
  char* component = slash != nullptr ? name + (slash - name) + 1 : name;
  char* stem = component + strspn(component, ".");
  char* dot = strrchr(stem, '.');
  strcpy(dot != nullptr ? dot : stem + strlen(stem), extension);
  return name;
}

enum class ElfUse { kAbsent, kRefused, kUsed };

// What became of the ELF beside the input, said only once the input has passed its check.
struct ElfOutcome {
  ElfUse use;
  bool inputRead;                    // the check read the input: it must start again
  char refusal[8 * kNameSize + 256]; // the line on standard error, with its reason, or ""
};

ElfUse refuse(ElfOutcome* outcome, const char* shownElf, const char* reason) {
  snprintf(outcome->refusal, sizeof outcome->refusal, "%s: %s; not used\n", shownElf, reason);
  return outcome->use = ElfUse::kRefused;
}

// Reads the ELF beside the input and checks that it is the input's build.
ElfUse readSameBuildElf(const char* elfName, FILE* input, const char* inputName,
                        ElfSymbols* symbols, ElfSegments* segments, ElfOutcome* outcome) {
  static char shownElf[4 * kNameSize + 1];
  static char shownInput[4 * kNameSize + 1];
  showName(shownElf, sizeof shownElf, elfName);
  outcome->refusal[0] = '\0';
  outcome->inputRead = false;
  const int fd = open(elfName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return outcome->use = ElfUse::kAbsent;
  if (fd < 0) return refuse(outcome, shownElf, strerror(errno));
  char why[128];
  const bool read = readElfFile(fd, symbols, segments, why, sizeof why);
  close(fd);
  if (!read) return refuse(outcome, shownElf, why);
  // An input that cannot be read again fails the run at its second pass, with its own message.
  if (fseek(input, 0, SEEK_SET) != 0) {
    closeElfFile(segments);
    return outcome->use = ElfUse::kRefused;
  }
  clearerr(input);
  outcome->inputRead = true;
  uint32_t difference = 0;
  if (!isSameBuild(input, *segments, &difference)) {
    snprintf(outcome->refusal, sizeof outcome->refusal,
             "%s: not the build of %s (first difference at 0x%08X); not used\n", shownElf,
             showName(shownInput, sizeof shownInput, inputName), difference);
    closeElfFile(segments);
    return outcome->use = ElfUse::kRefused;
  }
  return outcome->use = ElfUse::kUsed;
}

} // namespace

char* getMapFileName(char* mapName, const char* inputName) {
  return siblingName(mapName, inputName, ".map");
}

int main(int argc, char** argv) {
  static char inputName[kNameSize];
  static char outputName[kNameSize];
  static char mapName[kNameSize];
  static char elfName[kNameSize];
  static ListingTables tables;
  static FirstPassFindings findings;
  static ElfSymbols elfSymbols;
  static ElfSegments elfSegments;

  if (!openMissingStandardDescriptors()) return 1;
  if (argc < 2 || argc > 3) helpAndExit();
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printVersion("kestrin");
    return fflush(stdout) == 0 && ferror(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) helpAndExit();
  const int standardOutput =
      argc == 3 && namesStandardOutput(argv[2]) ? keepStandardOutputForListing(argv[2]) : -1;

  FILE* input = openInput(inputName, argv[1]);
  if (input == nullptr) {
    say("\nFile \"%s\" not found\n\n", argv[1]);
    return 1;
  }
  // Read twice over (three times beside an ELF), the input comes in pieces larger than the
  // stream's default.
  static char inputBuffer[1 << 16];
  setvbuf(input, inputBuffer, _IOFBF, sizeof inputBuffer);
  const InputState opened = stateOf(input);
  if (!composeName(outputName, argc == 3 ? argv[2] : inputName, argc == 3 ? "" : ".s"))
    nameTooLong(argc == 3 ? argv[2] : inputName);
  if (strlen(inputName) + strlen(".map") >= kNameSize) nameTooLong(inputName);
  getMapFileName(mapName, inputName);
  siblingName(elfName, inputName, ".elf");

  say("Input files:\n  %s\n  %s", inputName, mapName);
  fflush(stdout);

  OutputFile* output = openOutput(outputName, standardOutput, {inputName, mapName, elfName});
  // The listing gathers in writeListing's own large buffer, which leaves in one write each
  // time; a stream buffer on top would only copy it once more.
  setvbuf(output->file, nullptr, _IONBF, 0);

  // The map and the ELF are read first, for the first pass, which checks the input as it
  // reads it; what they have to say waits until the input has passed.
  clearListingTables(&tables);
  const char* mapReason = nullptr;
  FILE* mapFile = openMap(mapName, &mapReason);
  const bool mapRead = mapFile != nullptr;
  if (mapRead) {
    static char mapBuffer[1 << 16]; // a map of many entries runs to megabytes
    setvbuf(mapFile, mapBuffer, _IOFBF, sizeof mapBuffer);
    parseFile(mapFile, &tables.map, &tables.regions);
    fclose(mapFile);
  }
  static ElfOutcome elf;
  if (readSameBuildElf(elfName, input, inputName, &elfSymbols, &elfSegments, &elf) ==
      ElfUse::kUsed) {
    addElfSymbols(elfSymbols, &tables);
    addElfJumpTables(elfSymbols, elfSegments, &tables.literals);
    closeElfFile(&elfSegments);
  }
  if (elf.inputRead && !rewindInput(input, inputName)) return failBeforeListing(output);
  const FirstPass firstPass = collectTargets(input, tables, &findings);
  if (firstPass == FirstPass::kInvalidHex) {
    printf("Invalid HEX file \n");
    return failBeforeListing(output);
  }

  if (mapRead) {
    // The map name's line ends before a note on standard error can come.
    say("\n");
    fflush(stdout);
    static char shownMapName[4 * kNameSize + 1];
    sayMapOverflow(tables.map, showName(shownMapName, sizeof shownMapName, mapName));
  } else {
    if (mapReason != nullptr) say(": %s", mapReason);
    say(" (Not found! Continuing without it!)\n");
  }
  if (elf.refusal[0] != '\0') {
    fflush(stdout);
    fputs(elf.refusal, stderr);
  }
  if (elf.use == ElfUse::kUsed) say("  %s\n", elfName);
  say("Output file:\n  %s\n\n", outputName);

  if (firstPass == FirstPass::kTooManyTargets) {
    say("Too many branch and jump targets in \"%s\": more than %u\n\n", inputName, kMaxTargets);
    return failBeforeListing(output);
  }
  if (!rewindInput(input, inputName)) return failBeforeListing(output);
  if (!unchangedSince(opened, input)) return failOnChangedInput(output);

  beginListing(output, outputName);
  writeListingHeader(output->file, argv[1], outputName);
  const bool linesValid = writeListing(input, output->file, tables, findings,
                                       output->replacesOlder ? startWriteback : nullptr);
  if (!linesValid || !unchangedSince(opened, input)) return failOnChangedInput(output);
  if (!finishOutput(output)) {
    say("\nCannot write output file \"%s\": %s\n\n", outputName, strerror(errno));
    return 1;
  }
  fclose(input);
  return 0;
}
