// kestrin: Intel HEX file, linker map and ELF file in, listing out.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "projectversion.h"
#include "stdfds.h"

namespace {

constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 2;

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
  printf("outFile \"-\" writes the listing to standard output.\n");
  printf("-l, --lines (before inFile): the ELF's source file and line before their code\n");
  printf("-S, --source (before inFile): as -l, and the text of each source line\n");
  printf("--source-dir DIR (before inFile, repeatable): where -S also looks for the sources\n");
  printf("-n, --names (before inFile): names of functions, objects and registers for numbers\n");
  printf("-f, --follow (before inFile): find the code and its set by following it\n\n");
  exit(1);
}

// Takes the option at `argv[*at]` (and the folder after --source-dir); false when it is none.
bool takeOption(int argc, char** argv, int* at, KestrinOptions* options) {
  const char* argument = argv[*at];
  if (strcmp(argument, "-l") == 0 || strcmp(argument, "--lines") == 0) {
    options->sourceLines = true;
  } else if (strcmp(argument, "-n") == 0 || strcmp(argument, "--names") == 0) {
    options->names = true;
  } else if (strcmp(argument, "-f") == 0 || strcmp(argument, "--follow") == 0) {
    options->follow = true;
  } else if (strcmp(argument, "-S") == 0 || strcmp(argument, "--source") == 0) {
    options->sourceText = true;
  } else if (strncmp(argument, "--source-dir=", 13) == 0 && argument[13] != '\0') {
    options->folders.push_back(argument + 13);
  } else if (strcmp(argument, "--source-dir") == 0) {
    if (*at + 1 >= argc) helpAndExit();
    options->folders.push_back(argv[++*at]);
  } else {
    return false;
  }
  ++*at;
  return true;
}

// The options before the input's name, as GNU tools take them; the index of the first name.
// Only after an option is a name that begins with "-" a wrong option: alone, "-h out.s" has
// always named the input "-h". "--" ends the options.
int parseOptions(int argc, char** argv, KestrinOptions* options) {
  int at = 1;
  while (at < argc && takeOption(argc, argv, &at, options)) {
  }
  if (at == 1) return at;
  if (at < argc && strcmp(argv[at], "--") == 0) return at + 1;
  if (at < argc && argv[at][0] == '-' && argv[at][1] != '\0') helpAndExit();
  return at;
}

} // namespace

int main(int argc, char** argv) {
  if (!openMissingStandardDescriptors()) return 1;
  if (argc < 2) helpAndExit();
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printVersion("kestrin");
    return fflush(stdout) == 0 && ferror(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) helpAndExit();
  KestrinOptions options{};
  const int first = parseOptions(argc, argv, &options);
  const int names = argc - first;
  if (names < 1 || names > 2) helpAndExit();
  static KestrinRun run; // megabytes of tables and buffers: off the stack, created once
  return runKestrin(&run, argv[first], names == 2 ? argv[first + 1] : nullptr, options);
}
