// The simulated board's command line.
#pragma once

#include "board.h"

#include <cstdint>

constexpr size_t kMaxGreeting = 64; // longest greeting text an option may give

struct SimOptions {
  BoardInfo info;
  BoardFaults boardFaults;
  const char* linkPath = nullptr;  // symlink to the slave
  const char* resetFifo = nullptr; // FIFO on which the modem-line interposer reports resets
  const char* loadPath = nullptr;  // HEX file loaded into the flash at start
  const char* savePath = nullptr;  // HEX file the flash is saved to at exit
  const char* logPath = nullptr;   // one line per request served
  char greeting[kMaxGreeting + 1] = {};
  uint32_t greetIntervalMs = 50;  // 0: greet once
  uint32_t regreetAfterMs = 1000; // greet again after this long without a byte; 0: never
  bool exitOnClose = false;       // end when the programmer closes the port
  // Faults on the line.
  bool silent = false;         // never greet, never reply
  bool noise = false;          // noise and overlong lines before the first greeting
  uint32_t chatterMs = 0;      // an application's line every this many ms, no bootloader; 0: none
  uint32_t badChecksumAt = 0;  // request number whose reply has a wrong checksum
  uint32_t badReplyAt = 0;     // request number answered by a lone end byte
  uint32_t missingReplyAt = 0; // request number left without a reply
  bool hangUp = false;         // close the line after hangUpAfter replies
  uint32_t hangUpAfter = 0;    // 0: instead of the greeting
  uint32_t bytesPerSecond = 0; // 0: unlimited
  uint32_t turnaroundUs = 0;   // pause before each reply
};

enum ParseResult : int {
  kParseRun = 0,   // go on with the options
  kParseHelp = 1,  // the help or the version was printed
  kParseError = 2, // a message was printed on standard error
};

ParseResult parseOptions(int argc, char** argv, SimOptions* options);
