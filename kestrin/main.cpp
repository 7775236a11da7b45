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
  printf("outFile \"-\" writes the listing to standard output.\n\n");
  exit(1);
}

} // namespace

int main(int argc, char** argv) {
  if (!openMissingStandardDescriptors()) return 1;
  if (argc < 2 || argc > 3) helpAndExit();
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printVersion("kestrin");
    return fflush(stdout) == 0 && ferror(stdout) == 0 ? 0 : 1;
  }
  if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) helpAndExit();
  static KestrinRun run; // megabytes of tables and buffers: off the stack, created once
  return runKestrin(&run, argv[1], argc == 3 ? argv[2] : nullptr);
}
