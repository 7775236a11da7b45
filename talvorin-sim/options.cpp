// talvorin-sim's command line.
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "projectversion.h"

namespace {

enum OptionCode : int {
  kLink = 256,
  kResetFifo,
  kLoad,
  kSave,
  kLog,
  kGreeting,
  kGreetInterval,
  kRegreetAfter,
  kExitOnClose,
  kFlashSize,
  kRamSize,
  kUserSize,
  kExtra,
  kVersion,
  kDeviceId,
  kCoreMhz,
  kPeriphMhz,
  kSilent,
  kNoise,
  kChatter,
  kBadChecksum,
  kBadReply,
  kNoReply,
  kHangUpAfter,
  kInfoLength,
  kNoStick,
  kEndStatus,
  kShortRead,
  kStaleRead,
  kRate,
  kTurnaround,
  kHelp,
};

constexpr option kOptions[] = {
    {"link", required_argument, nullptr, kLink},                    // symlink to the slave
    {"reset-fifo", required_argument, nullptr, kResetFifo},         // resets from the interposer
    {"load", required_argument, nullptr, kLoad},                    // HEX into the flash at start
    {"save", required_argument, nullptr, kSave},                    // flash to HEX at exit
    {"log", required_argument, nullptr, kLog},                      // requests served
    {"greeting", required_argument, nullptr, kGreeting},            // the greeting text
    {"greet-interval", required_argument, nullptr, kGreetInterval}, // ms between greetings
    {"regreet-after", required_argument, nullptr, kRegreetAfter},   // ms of quiet line
    {"exit-on-close", no_argument, nullptr, kExitOnClose},          // one session only
    {"flash-size", required_argument, nullptr, kFlashSize},         // information bytes 0-3
    {"ram-size", required_argument, nullptr, kRamSize},             // bytes 4-7
    {"user-size", required_argument, nullptr, kUserSize},           // bytes 8-11
    {"extra", required_argument, nullptr, kExtra},                  // bytes 12-15
    {"version", required_argument, nullptr, kVersion},              // bytes 17 and 16
    {"device-id", required_argument, nullptr, kDeviceId},           // byte 18
    {"core-mhz", required_argument, nullptr, kCoreMhz},             // byte 19
    {"periph-mhz", required_argument, nullptr, kPeriphMhz},         // byte 20
    {"silent", no_argument, nullptr, kSilent},                      // fault
    {"noise", no_argument, nullptr, kNoise},                        // fault
    {"chatter", required_argument, nullptr, kChatter},              // fault
    {"bad-checksum", required_argument, nullptr, kBadChecksum},     // fault
    {"bad-reply", required_argument, nullptr, kBadReply},           // fault
    {"no-reply", required_argument, nullptr, kNoReply},             // fault
    {"hang-up-after", required_argument, nullptr, kHangUpAfter},    // fault
    {"info-length", required_argument, nullptr, kInfoLength},       // fault
    {"no-stick", no_argument, nullptr, kNoStick},                   // fault
    {"end-status", required_argument, nullptr, kEndStatus},         // fault
    {"short-read", required_argument, nullptr, kShortRead},         // fault
    {"stale-read", required_argument, nullptr, kStaleRead},         // fault
    {"rate", required_argument, nullptr, kRate},                    // bytes per second
    {"turnaround", required_argument, nullptr, kTurnaround},        // microseconds per reply
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

constexpr const char* kUsage =
    "Usage: talvorin-sim [options]\n"
    "Plays the TALVORIN board's serial bootloader on a pseudo-terminal. The first line of\n"
    "standard output is the path to give to quorbel -p.\n"
    "\n"
    "  --link PATH            also make PATH a symlink to that terminal\n"
    "  --reset-fifo PATH      greet only after a reset reported on this FIFO (created when\n"
    "                         missing) by the talvorin-modemlines interposer; without it the\n"
    "                         board greets whenever the terminal is opened\n"
    "  --greeting TEXT        greeting line (default \"#ZN48BL V<major>.<minor>$\")\n"
    "  --greet-interval MS    repeat the greeting until answered, every MS ms (50; 0: once)\n"
    "  --regreet-after MS     without --reset-fifo, greet again when nothing arrived for MS ms\n"
    "                         (1000; 0: never), for a programmer that reopened unseen\n"
    "  --load FILE            load the flash from an Intel HEX file at start\n"
    "  --save FILE            save the flash to an Intel HEX file at exit\n"
    "  --log FILE             write one line per request: command, word count, address\n"
    "  --exit-on-close        end when the programmer closes the terminal\n"
    "\n"
    "Board information (the flash memory has the flash size, at most 4 MiB):\n"
    "  --flash-size BYTES     524288        --ram-size BYTES       131072\n"
    "  --user-size BYTES      12288         --extra VALUE          0\n"
    "  --version MAJOR.MINOR  1.3           --device-id ID         56\n"
    "  --core-mhz MHZ         80            --periph-mhz MHZ       40\n"
    "\n"
    "Faults (N counts the requests from 1, the information request included):\n"
    "  --silent               never greet, never reply\n"
    "  --noise                noise and overlong lines before the first greeting\n"
    "  --chatter MS           no bootloader: an application prints a line every MS ms\n"
    "  --bad-checksum N       the reply to request N has a wrong checksum\n"
    "  --bad-reply N          request N is answered by a lone end byte\n"
    "  --no-reply N           request N gets no reply\n"
    "  --short-read N         the read-block reply to request N lacks its last word\n"
    "  --stale-read N         request N, a read block, gets the reply to the read before it\n"
    "  --hang-up-after N      close the line after N replies (0: instead of greeting)\n"
    "  --info-length BYTES    payload bytes of the information reply (21; at most 64)\n"
    "  --no-stick             write and blank requests are answered but change nothing\n"
    "  --end-status VALUE     second byte of the end-of-programming reply (0)\n"
    "  --rate BYTES_PER_S     throttle the line both ways (11520 acts like 115200 baud)\n"
    "  --turnaround US        pause before each reply, in microseconds\n"
    "  -h, --help             show this text\n"
    "  --version              given alone: show talvorin-sim's own version\n";

constexpr const char* kHint = "Try 'talvorin-sim --help' for the options.\n";

bool parseNumber(const char* text, uint32_t maximum, uint32_t* value) {
  if (*text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long number = strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0' || number > maximum) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

bool parseByte(const char* text, uint8_t* value) {
  uint32_t number = 0;
  if (!parseNumber(text, 0xFF, &number)) return false;
  *value = static_cast<uint8_t>(number);
  return true;
}

bool parseVersion(const char* text, BoardInfo* info) {
  char major[8] = {};
  const char* dot = strchr(text, '.');
  if (dot == nullptr || static_cast<size_t>(dot - text) >= sizeof major) return false;
  memcpy(major, text, static_cast<size_t>(dot - text));
  return parseByte(major, &info->versionMajor) && parseByte(dot + 1, &info->versionMinor);
}

bool parseGreeting(const char* text, char* greeting) {
  const size_t length = strlen(text);
  if (length == 0 || length > kMaxGreeting) return false;
  memcpy(greeting, text, length + 1);
  return true;
}

bool applyOption(int code, const char* argument, SimOptions* o) {
  uint32_t number = 0;
  switch (code) {
  case kLink: o->linkPath = argument; return true;
  case kResetFifo: o->resetFifo = argument; return true;
  case kLoad: o->loadPath = argument; return true;
  case kSave: o->savePath = argument; return true;
  case kLog: o->logPath = argument; return true;
  case kGreeting: return parseGreeting(argument, o->greeting);
  case kGreetInterval: return parseNumber(argument, 3600000, &o->greetIntervalMs);
  case kRegreetAfter: return parseNumber(argument, 3600000, &o->regreetAfterMs);
  case kExitOnClose: o->exitOnClose = true; return true;
  case kFlashSize: return parseNumber(argument, UINT32_MAX, &o->info.flashSize);
  case kRamSize: return parseNumber(argument, UINT32_MAX, &o->info.ramSize);
  case kUserSize: return parseNumber(argument, UINT32_MAX, &o->info.userProgramSize);
  case kExtra: return parseNumber(argument, UINT32_MAX, &o->info.extraInfo);
  case kVersion: return parseVersion(argument, &o->info);
  case kDeviceId: return parseByte(argument, &o->info.deviceId);
  case kCoreMhz: return parseByte(argument, &o->info.coreMHz);
  case kPeriphMhz: return parseByte(argument, &o->info.periphMHz);
  case kSilent: o->silent = true; return true;
  case kNoise: o->noise = true; return true;
  case kChatter: return parseNumber(argument, 3600000, &o->chatterMs) && o->chatterMs != 0;
  case kBadChecksum: return parseNumber(argument, UINT32_MAX, &o->badChecksumAt);
  case kBadReply: return parseNumber(argument, UINT32_MAX, &o->badReplyAt);
  case kNoReply: return parseNumber(argument, UINT32_MAX, &o->missingReplyAt);
  case kShortRead: return parseNumber(argument, UINT32_MAX, &o->boardFaults.shortReadAt);
  case kStaleRead: return parseNumber(argument, UINT32_MAX, &o->boardFaults.staleReadAt);
  case kHangUpAfter: o->hangUp = true; return parseNumber(argument, UINT32_MAX, &o->hangUpAfter);
  case kInfoLength:
    if (!parseNumber(argument, kMaxInformationLength, &number)) return false;
    o->boardFaults.informationLength = static_cast<int>(number);
    return true;
  case kNoStick: o->boardFaults.writesDoNotStick = true; return true;
  case kEndStatus: return parseByte(argument, &o->boardFaults.endStatus);
  case kRate: return parseNumber(argument, 100000000, &o->bytesPerSecond);
  case kTurnaround: return parseNumber(argument, 10000000, &o->turnaroundUs);
  default: return false;
  }
}

} // namespace

ParseResult parseOptions(int argc, char** argv, SimOptions* options) {
  // Alone, --version is the program's own; followed by a value it is the board's.
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printVersion("talvorin-sim");
    return kParseHelp;
  }
  opterr = 0;
  int code = 0;
  while ((code = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
    if (code == kHelp || code == 'h') {
      fputs(kUsage, stdout);
      return kParseHelp;
    }
    if (code == '?' || code == ':') {
      fprintf(stderr, "talvorin-sim: unknown option or missing value: %s\n", argv[optind - 1]);
      fputs(kHint, stderr);
      return kParseError;
    }
    if (!applyOption(code, optarg, options)) {
      fprintf(stderr, "talvorin-sim: bad value for --%s: %s\n", kOptions[code - kLink].name,
              optarg);
      fputs(kHint, stderr);
      return kParseError;
    }
  }
  if (optind < argc) {
    fprintf(stderr, "talvorin-sim: unexpected argument: %s\n", argv[optind]);
    fputs(kHint, stderr);
    return kParseError;
  }
  if (options->greeting[0] == '\0')
    snprintf(options->greeting, sizeof options->greeting, "#ZN48BL V%u.%u$",
             options->info.versionMajor, options->info.versionMinor);
  return kParseRun;
}
