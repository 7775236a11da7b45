// kestrin's run: names, the output's policy, the map and the ELF, the passes, the messages.
#include "driver/driver.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "follow/fill.h"
#include "follow/hint.h"
#include "hexfile.h"
#include "input/hexrecord.h"
#include "listing/jumptables.h"
#include "listing/messages.h"
#include "naming/elfnames.h"
#include "symbols/elfheadings.h"
#include "symbols/linesets.h"
#include "symbols/mapfile.h"

namespace {

int nameTooLong(const char* name) {
  say("\nFile name too long: \"%s\"\n\n", name);
  return 1;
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

int cannotCreate(const char* outputName) {
  say("\nCannot create output file \"%s\": %s\n\n", outputName, strerror(errno));
  return 1;
}

// Keeps standard output for the listing alone: returns a descriptor of it, and points
// descriptor 1 at standard error, where every message of ours (all written to standard
// output) then goes. -1 when it cannot.
int keepStandardOutputForListing() {
  const int listing = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (listing < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return -1;
  return listing;
}

void refuseAsAnInput(const char* outputName) {
  say("\nOutput file \"%s\" is an input file; nothing written\n\n", outputName);
}

// Refuses an output that is an input before anything of it is lost: false when refused.
bool acceptsOpenOutput(int fd, const struct stat& output, const char* outputName,
                       const InputNames& inputs) {
  if (!isAnInput(output, inputs)) return true;
  close(fd);
  refuseAsAnInput(outputName);
  return false;
}

// The listing written in place on `fd`: an older regular file is emptied once the listing
// begins, a device or a FIFO (/dev/null) holds nothing to empty.
OutputFile* inPlace(OutputFile* output, int fd, bool toEmpty, const char* outputName) {
  output->toEmpty = toEmpty;
  output->file = fdopen(fd, "wb");
  if (output->file == nullptr) {
    cannotCreate(outputName);
    return nullptr;
  }
  return output;
}

OutputFile* failToCreate(const char* outputName) {
  cannotCreate(outputName);
  return nullptr;
}

// The listing's file, opened or created without changing anything of an older file.
// `standardOutput` is the descriptor kept for a listing to standard output, or -1. nullptr,
// the reason said, when there is none.
OutputFile* openOutput(OutputFile* output, const char* outputName, int standardOutput,
                       const InputNames& inputs) {
  struct stat status;
  if (standardOutput >= 0) {
    if (fstat(standardOutput, &status) == 0 &&
        !acceptsOpenOutput(standardOutput, status, outputName, inputs))
      return nullptr;
    return inPlace(output, standardOutput, false, outputName);
  }
  if (!followLinks(outputName, output->target)) return failToCreate(outputName);
  if (takesAnInputsPlace(output->target, inputs)) {
    refuseAsAnInput(outputName);
    return nullptr;
  }
  const int fd = open(outputName, O_WRONLY | O_CLOEXEC); // a FIFO waits for its reader here
  if (fd < 0) {
    if (errno != ENOENT || !replaceTarget(output, nullptr)) return failToCreate(outputName);
    return output;
  }
  if (fstat(fd, &status) != 0) return failToCreate(outputName);
  if (!acceptsOpenOutput(fd, status, outputName, inputs)) return nullptr;
  if (!S_ISREG(status.st_mode)) return inPlace(output, fd, false, outputName);
  if (replaceTarget(output, &status)) {
    close(fd);
    return output;
  }
  if (!folderTakesNoNewFile(errno)) return failToCreate(outputName);
  return inPlace(output, fd, true, outputName);
}

// Empties an older listing written in place now that the new one begins.
bool beginListing(const OutputFile* output, const char* outputName) {
  if (!output->toEmpty || ftruncate(fileno(output->file), 0) == 0) return true;
  cannotCreate(outputName);
  return false;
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
  note("Input file changed while it was read; nothing written\n");
  abandonOutput(output);
  return 1;
}

ElfUse refuse(ElfOutcome* outcome, const char* reason) {
  snprintf(outcome->refusal, sizeof outcome->refusal, "%s: %s; not used\n", outcome->shownElf,
           reason);
  return outcome->use = ElfUse::kRefused;
}

// The input as typed, else with one trailing "." dropped and ".hex" appended; nullptr with
// `*tooLong` set when a name does not fit.
FILE* openInput(char* inputName, const char* typed, bool* tooLong) {
  *tooLong = !composeName(inputName, typed, "");
  if (*tooLong) return nullptr;
  FILE* file = openHexFile(inputName, kNameSize, tooLong);
  return *tooLong ? nullptr : file;
}

// The rest of what the input files' lines say (the map's note, the ELF's refusal or name) and
// the output's name, once the input has passed.
void sayInputsRead(KestrinRun* run, bool mapRead, const char* mapReason) {
  if (mapRead) {
    // The map name's line ends before a note on standard error can come.
    say("\n");
    fflush(stdout);
    sayMapOverflow(run->tables.map,
                   showName(run->shownMapName, sizeof run->shownMapName, run->names.map));
  } else {
    if (mapReason != nullptr) say(": %s", mapReason);
    say(" (Not found! Continuing without it!)\n");
  }
  note(run->elf.outcome.refusal);
  if (run->elf.outcome.use == ElfUse::kUsed) say("  %s\n", run->names.elf);
  note(run->naming.lack);
  note(run->sources.failure);
  note(run->sources.notFound.c_str());
  say("Output file:\n  %s\n\n", run->names.output);
}

// A program that kestrin lists as MIPS32 while its code looks like microMIPS.
void sayFollowHint(const char* inputName) {
  char shown[kShownNameSize];
  char hint[kShownNameSize + 80];
  snprintf(hint, sizeof hint,
           "%s: looks like microMIPS code; kestrin -f follows the code to list it\n",
           showName(shown, sizeof shown, inputName));
  note(hint);
}

// The text of the source lines' files for -S; each file not found said once.
void readSourceFiles(KestrinRun* run, const KestrinOptions& options) {
  SourceReading* sources = &run->sources;
  std::vector<uint32_t> missing;
  readSourceTexts(sources->lines, {run->names.elf, &options.folders}, &sources->texts, &missing);
  char shown[kShownNameSize];
  for (const uint32_t file : missing) {
    const char* name = sources->lines.fileName(file);
    sources->notFound += showName(
        shown, sizeof shown, strnlen(name, kNameSize) < kNameSize ? name : "(a name too long)");
    sources->notFound += ": not found; -S shows its line numbers only\n";
  }
  run->tables.texts = &sources->texts;
}

// The used ELF's source lines for the listing; without them the listing goes on as without -l.
void readElfSourceLines(KestrinRun* run, const KestrinOptions& options) {
  SourceReading* sources = &run->sources;
  char why[256];
  const int fd = open(run->names.elf, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const bool read = fd >= 0 && readSourceLines(fd, &sources->lines, why, sizeof why);
  if (fd < 0) snprintf(why, sizeof why, "%s", strerror(errno));
  if (fd >= 0) close(fd);
  if (!read) {
    snprintf(sources->failure, sizeof sources->failure, "%s: no source lines (%s)\n",
             run->elf.outcome.shownElf, why);
    return;
  }
  run->tables.sources = &sources->lines;
  addLineTableSets(sources->lines, run->elf.symbols, &run->tables);
  if (options.sourceText) readSourceFiles(run, options);
}

// The names of the map and of the used ELF for -n, and what they lack said once.
void readNames(KestrinRun* run, bool mapRead, bool elfTaken) {
  NameReading* names = &run->naming;
  // The ELF's names, gathered as it was read, are the input's only while the ELF is taken.
  NameSources* sources = &names->sources;
  if (!elfTaken) *sources = {};
  if (mapRead) addMapNames(run->tables.map, sources);
  const char* shownElf = run->elf.outcome.shownElf;
  const char* absence = run->elf.outcome.use == ElfUse::kAbsent ? "not found" : "not used";
  char shownInput[kShownNameSize];
  if (elfTaken && sources->registers.empty())
    snprintf(names->lack, sizeof names->lack, "%s: no peripheral register names in it\n", shownElf);
  else if (!elfTaken && mapRead)
    snprintf(names->lack, sizeof names->lack, "%s: %s; -n names no peripheral registers\n",
             shownElf, absence);
  else if (!elfTaken)
    snprintf(names->lack, sizeof names->lack,
             "%s: neither map nor ELF beside it; -n has no names\n",
             showName(shownInput, sizeof shownInput, run->names.input));
  buildNameIndex(sources, &names->index);
  run->tables.names = &names->index;
}

// Whether the map was read, and why not when one was there.
struct SymbolsRead {
  bool mapRead = false;
  const char* mapReason = nullptr;
};

// The map, and the ELF unless `withElf` is false, read first for the first pass, which checks the
// input as it reads it; what they have to say waits until the input has passed. Whether the
// map was read; `mapReason` says why one there was not.
bool readSymbolSources(KestrinRun* run, FILE* input, bool withElf, const char** mapReason) {
  clearListingTables(&run->tables);
  run->sources.failure[0] = '\0';
  run->sources.notFound.clear();
  FILE* mapFile = openMap(run->names.map, mapReason);
  const bool mapRead = mapFile != nullptr;
  if (mapRead) {
    setvbuf(mapFile, run->mapBuffer, _IOFBF, sizeof run->mapBuffer);
    parseFile(mapFile, &run->tables.map, &run->tables.regions);
    fclose(mapFile);
  }
  ElfReading* elf = &run->elf;
  run->naming.sources = {};
  const ElfSymbolVisitor names = elfNamesVisitor(&run->naming.sources);
  // Added at once, as a build's ELF mostly is the input's; taken out again when it is not.
  if (withElf && readElfBeside(run->names.elf, input, elf, run->naming.wanted ? &names : nullptr) ==
                     ElfUse::kChecking) {
    addElfSymbols(elf->symbols, &run->tables);
    addElfJumpTables(elf->symbols, elf->segments, &run->tables.literals);
  }
  return mapRead;
}

// What the follower found in the input: the HEX image alone decides it, so tables made again
// without the ELF take it as it is.
struct FollowedInput {
  bool made = false;
  Image image;
  FollowedCode code{};
};

// What the options add to the tables before the first pass: the line table's sets, the names,
// the follower's sets, for which the first call reads the input. False when the input cannot
// be read again, which is said.
bool addOptionalTables(KestrinRun* run, FILE* input, const KestrinOptions& options, bool mapRead,
                       FollowedInput* followed) {
  const bool elfTaken = run->elf.outcome.use == ElfUse::kChecking;
  if (elfTaken && (options.sourceLines || options.sourceText)) readElfSourceLines(run, options);
  run->naming.lack[0] = '\0';
  if (options.names) readNames(run, mapRead, elfTaken);
  if (!options.follow) return true;
  const bool reads = !followed->made;
  if (reads) {
    readImage(input, &followed->image);
    followCode(followed->image, &followed->code);
    followed->made = true;
  }
  // Beside a map or an ELF the follower only gives the sets of the code that they leave open.
  addFollowedCode(followed->image, followed->code, mapRead || run->tables.elfUsed, &run->tables);
  return !reads || rewindInput(input, run->names.input);
}

// The tables and the first pass, which also shows the ELF being checked the input's records;
// when the ELF turns out to be another build's, the tables are made again without it and the
// pass made again. False when the input cannot be read again, which is said.
bool firstPassAndElfCheck(KestrinRun* run, FILE* input, const KestrinOptions& options,
                          SymbolsRead* symbols, FirstPass* firstPass) {
  ElfReading* elf = &run->elf;
  FollowedInput followed;
  symbols->mapRead = readSymbolSources(run, input, true, &symbols->mapReason);
  if (!addOptionalTables(run, input, options, symbols->mapRead, &followed)) return false;
  if (elf->outcome.use != ElfUse::kChecking) {
    *firstPass = collectTargets(input, run->tables, &run->findings);
    return true;
  }
  const RecordWatch check = {seeBuildRecord, elf};
  *firstPass = collectTargets(input, run->tables, &run->findings, &check);
  if (*firstPass == FirstPass::kInvalidHex) {
    closeElfFile(&elf->segments);
    return true;
  }
  if (finishElfCheck(elf, run->names.input) == ElfUse::kUsed) return true;
  if (!rewindInput(input, run->names.input)) return false;
  symbols->mapRead = readSymbolSources(run, input, false, &symbols->mapReason);
  if (!addOptionalTables(run, input, options, symbols->mapRead, &followed)) return false;
  *firstPass = collectTargets(input, run->tables, &run->findings);
  return true;
}

// From the opened input and output to the finished listing.
int listInput(KestrinRun* run, FILE* input, const InputState& opened, OutputFile* output,
              const char* typedInput, const KestrinOptions& options) {
  SymbolsRead symbols;
  FirstPass firstPass = FirstPass::kCollected;
  run->naming.wanted = options.names;
  if (!firstPassAndElfCheck(run, input, options, &symbols, &firstPass))
    return failBeforeListing(output);
  if (firstPass == FirstPass::kInvalidHex) {
    printf("Invalid HEX file \n");
    return failBeforeListing(output);
  }
  sayInputsRead(run, symbols.mapRead, symbols.mapReason);
  if (!options.follow && !symbols.mapRead && !run->tables.elfUsed &&
      looksLikeMicroMips(run->findings.census))
    sayFollowHint(run->names.input);
  if (firstPass == FirstPass::kTooManyTargets) {
    say("Too many branch and jump targets in \"%s\": more than %u\n\n", run->names.input,
        kMaxTargets);
    return failBeforeListing(output);
  }
  if (!rewindInput(input, run->names.input)) return failBeforeListing(output);
  if (!unchangedSince(opened, input)) return failOnChangedInput(output);

  if (!beginListing(output, run->names.output)) return 1;
  writeListingHeader(output->file, typedInput, run->names.output);
  const bool linesValid = writeListing(input, output->file, run->tables, run->findings, &run->text);
  if (!linesValid || !unchangedSince(opened, input)) return failOnChangedInput(output);
  if (!finishOutput(output)) {
    say("\nCannot write output file \"%s\": %s\n\n", run->names.output, strerror(errno));
    return 1;
  }
  fclose(input);
  return 0;
}

} // namespace

bool composeName(char* name, const char* head, const char* tail) {
  const size_t headLength = strlen(head);
  const size_t tailLength = strlen(tail);
  if (headLength + tailLength >= kNameSize) return false;
  memmove(name, head, headLength);
  memcpy(name + headLength, tail, tailLength + 1);
  return true;
}

char* siblingName(char* name, const char* inputName, const char* extension) {
  if (name != inputName) memmove(name, inputName, strlen(inputName) + 1);
  const char* slash = strrchr(name, '/');
  char* component = slash != nullptr ? name + (slash - name) + 1 : name;
  char* stem = component + strspn(component, ".");
  char* dot = strrchr(stem, '.');
  strcpy(dot != nullptr ? dot : stem + strlen(stem), extension);
  return name;
}

bool isAnInput(const struct stat& output, const InputNames& inputs) {
  return sameFile(output, inputs.input) || sameFile(output, inputs.map) ||
         sameFile(output, inputs.elf);
}

bool takesAnInputsPlace(const char* target, const InputNames& inputs) {
  struct stat elf;
  return samePlace(target, inputs.input) || samePlace(target, inputs.map) ||
         (lstat(inputs.elf, &elf) == 0 && samePlace(target, inputs.elf));
}

ElfUse readElfBeside(const char* elfName, FILE* input, ElfReading* elf,
                     const ElfSymbolVisitor* visitor) {
  ElfOutcome* outcome = &elf->outcome;
  ElfSegments* segments = &elf->segments;
  showName(outcome->shownElf, sizeof outcome->shownElf, elfName);
  outcome->refusal[0] = '\0';
  const int fd = open(elfName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) return outcome->use = ElfUse::kAbsent;
  if (fd < 0) return refuse(outcome, strerror(errno));
  char why[128];
  const bool read = readElfFile(fd, &elf->symbols, segments, why, sizeof why, visitor);
  close(fd);
  if (!read) return refuse(outcome, why);
  // An input that cannot be read again fails the run at its second pass, with its own message.
  if (fseek(input, 0, SEEK_SET) != 0) {
    closeElfFile(segments);
    return outcome->use = ElfUse::kRefused;
  }
  clearerr(input);
  startBuildCheck(&elf->check, *segments);
  return outcome->use = ElfUse::kChecking;
}

void seeBuildRecord(void* elf, const HexRecord& record) {
  ElfReading* reading = static_cast<ElfReading*>(elf);
  // The record's own bytes: a short last word's padding is no byte of the file.
  compareHexBytes(&reading->check, reading->segments, physicalAddress(record.address), record.bytes,
                  record.byteCount);
}

ElfUse finishElfCheck(ElfReading* elf, const char* inputName) {
  ElfOutcome* outcome = &elf->outcome;
  uint32_t difference = 0;
  const bool same = finishBuildCheck(&elf->check, elf->segments, &difference);
  closeElfFile(&elf->segments);
  if (same) return outcome->use = ElfUse::kUsed;
  snprintf(outcome->refusal, sizeof outcome->refusal,
           "%s: not the build of %s (first difference at 0x%08X); not used\n", outcome->shownElf,
           showName(outcome->shownInput, sizeof outcome->shownInput, inputName), difference);
  return outcome->use = ElfUse::kRefused;
}

const char* deriveNames(RunNames* names, const char* typedOutput) {
  const char* head = typedOutput != nullptr ? typedOutput : names->input;
  if (!composeName(names->output, head, typedOutput != nullptr ? "" : ".s")) return head;
  if (strlen(names->input) + strlen(".map") >= kNameSize) return names->input;
  siblingName(names->map, names->input, ".map");
  siblingName(names->elf, names->input, ".elf");
  return nullptr;
}

int runKestrin(KestrinRun* run, const char* typedInput, const char* typedOutput,
               const KestrinOptions& options) {
  int standardOutput = -1;
  if (typedOutput != nullptr && namesStandardOutput(typedOutput)) {
    standardOutput = keepStandardOutputForListing();
    if (standardOutput < 0) return cannotCreate(typedOutput);
  }
  bool tooLong = false;
  FILE* input = openInput(run->names.input, typedInput, &tooLong);
  if (tooLong) return nameTooLong(typedInput);
  if (input == nullptr) {
    say("\nFile \"%s\" not found\n\n", typedInput);
    return 1;
  }
  setvbuf(input, run->inputBuffer, _IOFBF, sizeof run->inputBuffer);
  const InputState opened = stateOf(input);
  if (const char* name = deriveNames(&run->names, typedOutput)) return nameTooLong(name);

  say("Input files:\n  %s\n  %s", run->names.input, run->names.map);
  fflush(stdout);
  OutputFile* output = openOutput(&run->output, run->names.output, standardOutput,
                                  {run->names.input, run->names.map, run->names.elf});
  if (output == nullptr) return 1;
  // The listing gathers in writeListing's own large buffer, which leaves in one write each
  // time; a stream buffer on top would only copy it once more.
  setvbuf(output->file, nullptr, _IONBF, 0);
  return listInput(run, input, opened, output, typedInput, options);
}
