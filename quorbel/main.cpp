// quorbel: the TALVORIN board's serial programmer. Shows the board's information, writes an
// Intel HEX program into its flash and verifies it, or only verifies it.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "boards.h"
#include "exitstatus.h"
#include "explain.h"
#include "hexfile.h"
#include "leads.h"
#include "openreason.h"
#include "projectversion.h"
#include "readback.h"
#include "sblpic32.h"
#include "shownname.h"
#include "stdfds.h"
#include "usbports.h"

namespace {

constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 6;
constexpr uint32_t kBaudRate = 115200;
constexpr const char* kDefaultPort = "/dev/ttyUSB0";
constexpr const char* kPrompt = "Press reset to start";
constexpr size_t kNameSize = PATH_MAX;
constexpr int kMinArguments = 1;
constexpr int kMaxArguments = 4;
constexpr int kSilenceLimitArguments = 2;  // "-t" and its seconds come on top
constexpr int kLongestSilenceLimit = 3600; // seconds
constexpr size_t kMostPorts = 64;          // boards at once
constexpr int kPortArguments = 2;          // each "-p" and its port after the first

// Operation bits: each argument ORs in its own.
constexpr unsigned kBitInfo = 0x01;   // -i
constexpr unsigned kBitRead = 0x02;   // -r
constexpr unsigned kBitWrite = 0x08;  // -w
constexpr unsigned kBitVerify = 0x20; // -v
constexpr unsigned kBitFile = 0x80;   // a file name

enum class Operation { kUsage, kInformation, kWriteAndVerify, kVerify, kRead };

// What was wrong with a -t that made the command line a usage error.
enum class LimitMistake { kNone, kNoValue, kBadValue, kTwice };

// What was wrong with the -p options that made the command line a usage error.
enum class PortMistake { kNone, kTooMany, kReadOfSeveral };

struct CommandLine {
  unsigned bits = 0;
  const char* ports[kMostPorts] = {};
  size_t portCount = 0; // the -p given; none: the default port alone
  PortMistake portMistake = PortMistake::kNone;
  const char* tooLongName = nullptr; // a file name that fits no buffer
  int silenceLimit = 0;              // seconds (-t); 0: wait without limit
  LimitMistake limitMistake = LimitMistake::kNone;
  const char* limitText = nullptr; // the value of a -t that was refused
  char openName[kNameSize] = "";   // the name to open; ".hex" may be appended
  char typedName[kNameSize] = "";  // the name as typed
};

void printBanner() {
  printf("\nTALVORIN Serial Programmer, V%d.%d (February, 2020)\n", kVersionMajor, kVersionMinor);
  printf("Copyright (c) the kestrin and quorbel authors\n");
  printf("Released under the MIT License\n");
  printf("\n");
}

int usage() {
  printf("Usage: quorbel <option> [file] [-p comm_port]\n");
  printf(" quorbel    <file>[.hex] [-p /dev/...] > write and verify PIC32 flash\n");
  printf(" quorbel -w <file>[.hex] [-p /dev/...] > write and verify PIC32 flash\n");
  printf(" quorbel -i [-p /dev/...]              > get PIC32 info\n");
  printf(" quorbel -v <file>[.hex] [-p /dev/...] > verify PIC32 flash\n");
  printf(" quorbel -r <file> [-p /dev/...]       > read PIC32 flash into a HEX file\n");
  printf(" -t <seconds> with any of them         > give up on a board silent that long (1-3600)\n");
  printf(" quorbel -l (or --list)                > list the USB serial adapters\n");
  printf(" -p usb:VID:PID[:SERIAL] as the port   > the adapter of that USB identity\n");
  printf("\n Default file extension is \".hex\"\n");
  printf(" Default communication port is /dev/ttyUSB0\n\n");
  return kExitUsage;
}

void takeFileName(CommandLine* line, const char* name) {
  line->bits |= kBitFile;
  if (strlen(name) >= kNameSize) {
    line->tooLongName = name;
    return;
  }
  line->tooLongName = nullptr;
  strcpy(line->openName, name);
  strcpy(line->typedName, name);
}

// A whole number of seconds from 1 to 3600, in decimal digits alone.
bool readSilenceLimit(const char* text, int* seconds) {
  int value = 0;
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    value = value * 10 + (*text - '0');
    if (value > kLongestSilenceLimit) return false;
  }
  if (value == 0) return false;
  *seconds = value;
  return true;
}

// False for a usage error.
bool readArguments(int argc, char** argv, CommandLine* line) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (strcmp(argument, "-i") == 0) {
      line->bits |= kBitInfo;
    } else if (strcmp(argument, "-v") == 0) {
      line->bits |= kBitVerify;
    } else if (strcmp(argument, "-w") == 0) {
      line->bits |= kBitWrite;
    } else if (strcmp(argument, "-r") == 0) {
      line->bits |= kBitRead;
    } else if (strcmp(argument, "-p") == 0) {
      if (i + 1 == argc) return false;
      if (line->portCount == kMostPorts) {
        line->portMistake = PortMistake::kTooMany;
        return false;
      }
      line->ports[line->portCount++] = argv[++i]; // whatever it looks like
    } else if (strcmp(argument, "-t") == 0) {
      // One limit: a second -t is refused wherever it stands, whatever the count.
      if (line->silenceLimit != 0) {
        line->limitMistake = LimitMistake::kTwice;
        return false;
      }
      if (i + 1 == argc) {
        line->limitMistake = LimitMistake::kNoValue;
        return false;
      }
      line->limitText = argv[++i];
      if (!readSilenceLimit(line->limitText, &line->silenceLimit)) {
        line->limitMistake = LimitMistake::kBadValue;
        return false;
      }
    } else if (argument[0] == '-') {
      return false;
    } else {
      takeFileName(line, argument);
    }
  }
  return true;
}

// After the usage, the one line on standard error that says what was wrong with -p.
int portUsage(PortMistake mistake) {
  usage();
  fflush(stdout);
  if (mistake == PortMistake::kTooMany)
    fprintf(stderr, "-p may be given at most %zu times\n", kMostPorts);
  else
    fputs("-r reads one board: give -p once\n", stderr);
  return kExitUsage;
}

// After the usage, the one line on standard error that says what was wrong with -t or -p.
int limitUsage(const CommandLine& line) {
  if (line.portMistake != PortMistake::kNone) return portUsage(line.portMistake);
  usage();
  if (line.limitMistake == LimitMistake::kNone) return kExitUsage;
  fflush(stdout);
  fprintf(stderr, "-t wants whole seconds from 1 to %d", kLongestSilenceLimit);
  switch (line.limitMistake) {
  case LimitMistake::kNoValue: fputs(", and nothing followed it\n", stderr); break;
  case LimitMistake::kTwice: fputs(", once: it was given twice\n", stderr); break;
  default:
    fputs(", not \"", stderr);
    showName(stderr, line.limitText);
    fputs("\"\n", stderr);
    break;
  }
  return kExitUsage;
}

Operation chooseOperation(unsigned bits) {
  switch (bits) {
  case kBitInfo: return Operation::kInformation;
  case kBitFile:
  case kBitWrite | kBitFile: return Operation::kWriteAndVerify;
  case kBitVerify | kBitFile: return Operation::kVerify;
  case kBitRead | kBitFile: return Operation::kRead;
  default: return Operation::kUsage;
  }
}

// `before`, the name as messages show it, then `after`, on standard output.
void sayNamed(const char* before, const char* name, const char* after) {
  fputs(before, stdout);
  showName(stdout, name);
  fputs(after, stdout);
}

int nameTooLong(const char* name) {
  printf("File name too long (more than %zu characters): ", kNameSize - 1);
  sayNamed("\"", name, "\"\n");
  return kExitFailed;
}

bool onTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

// A signal ends the operation without its failure message; only the open line is closed.
bool stoppedBySignal(sblpic32& programmer) {
  if (programmer.serial.signalCaught() == 0) return false;
  printf("\n");
  return true;
}

// The end of a run that a signal stopped: on a terminal a line says so (the open line was
// closed already); a pipe keeps its bytes.
void sayStopped(int signalNumber) {
  if (!onTerminal()) return;
  if (signalNumber == SIGINT) {
    printf("interrupted\n");
    return;
  }
  const char* name = sigabbrev_np(signalNumber);
  if (name != nullptr)
    printf("interrupted by SIG%s\n", name);
  else
    printf("interrupted by signal %d\n", signalNumber);
}

// The prompt gives way to what follows it with "\r"; on a terminal blanks cover it first, so
// that a shorter text leaves none of it behind. A pipe gets the "\r" alone.
void leavePrompt() {
  if (onTerminal()) printf("\r%*s", static_cast<int>(strlen(kPrompt)), "");
  printf("\r");
}

// On a terminal a failure after a bar of dots starts its own line, unless the port's message
// on the same screen ended it already. A pipe keeps its bytes.
void endBrokenBar(const sblpic32& programmer) {
  if (!programmer.barUnfinished || !onTerminal()) return;
  if (programmer.serial.hasReported() && isatty(STDERR_FILENO) == 1) return;
  printf("\n");
}

// `atPrompt`: the reset prompt still stands on the line.
int communicationError(sblpic32& programmer, bool atPrompt) {
  if (stoppedBySignal(programmer)) return kExitFailed;
  if (atPrompt)
    leavePrompt();
  else
    endBrokenBar(programmer);
  printf("Serial Communication error :(\n");
  explainCommunicationFailure(programmer);
  return kExitFailed;
}

// The prompt stays until the greeting; what follows overwrites it (leavePrompt).
bool startBoard(sblpic32& programmer) {
  printf("%s", kPrompt);
  fflush(stdout);
  programmer.resetPIC32();
  return programmer.waitInitialMessage();
}

int showInformation(sblpic32& programmer) {
  if (!startBoard(programmer)) return communicationError(programmer, true);
  leavePrompt();
  fflush(stdout);
  if (programmer.readPIC32Data() != InfoResult::kStored)
    return communicationError(programmer, false);
  programmer.printPICData();
  programmer.resetPIC32();
  return kExitSuccess;
}

// The file is read twice, checked and then loaded; a FIFO, a pipe or a device may give the
// loader nothing, or something else, the second time. True after closing it and the message.
bool refusedAsNotRegular(FILE* file, const char* name, bool verifyOnly) {
  struct stat status;
  if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) return false;
  fclose(file);
  sayNamed("File \"", name,
           verifyOnly ? "\" is not a regular file\n\n" : "\" is not a regular file\n");
  return true;
}

// Opens and loads the HEX file into the image: kExitSuccess, or kExitFailed after its message.
// The verify operation words its messages differently.
int loadImage(sblpic32& programmer, CommandLine* line, bool verifyOnly) {
  if (line->tooLongName != nullptr) return nameTooLong(line->tooLongName);
  bool tooLong = false;
  FILE* file = openHexFile(line->openName, kNameSize, &tooLong);
  if (tooLong) return nameTooLong(line->typedName);
  if (file == nullptr) {
    sayNamed("File \"", line->typedName, verifyOnly ? "\" not found\n\n" : "\" not found\n");
    return kExitFailed;
  }
  if (refusedAsNotRegular(file, line->openName, verifyOnly)) return kExitFailed;
  sayNamed("File: ", line->openName, "\n\n");
  const HexValidation code = programmer.importHexFile(file);
  fclose(file);
  // A stop asked for meanwhile ends the run before the board is touched.
  if (programmer.serial.signalCaught() != 0) return kExitFailed;
  if (code == kHexValid) {
    fflush(stdout); // the note follows "File:" where both outputs share a file
    programmer.unwritten.report(stderr, verifyOnly ? "verified" : "written");
    return kExitSuccess;
  }
  sayNamed("Invalid hex file \"", line->openName, "\"");
  if (verifyOnly)
    printf("\n\n");
  else
    printf(" (error: %d)\n", code);
  return kExitFailed;
}

// From the board start-up on, with the image loaded.
int programBoard(sblpic32& programmer) {
  if (!startBoard(programmer)) return communicationError(programmer, true);
  leavePrompt();
  fputs(kProgrammingLead, stdout);
  fflush(stdout);
  // Without the board's flash size the write would be measured against nothing.
  if (programmer.readPIC32Data() != InfoResult::kStored)
    return communicationError(programmer, false);
  const WriteResult result = programmer.writeDevice();
  if (result == WriteResult::kWritten) {
    printf("Success :)\n\n");
    programmer.resetPIC32();
    return kExitSuccess;
  }
  if (stoppedBySignal(programmer)) return kExitFailed;
  endBrokenBar(programmer);
  printf("Failed to program TALVORIN (error: %d)\n", -static_cast<int32_t>(result));
  explainProgramFailure(programmer, result);
  return kExitFailed;
}

void printVerifyFailure(VerifyResult result, uint32_t failingAddress) {
  switch (result) {
  case VerifyResult::kTooLarge: printf("Size is bigger than the available flash memory\n\n"); break;
  case VerifyResult::kDiffers:
    printf("Verify failed! First address of failure: %X\n\n", failingAddress);
    break;
  case VerifyResult::kNoProgram:
    printf("Verify failed! Wrong extended address in hex file\n\n");
    break;
  case VerifyResult::kSame:
  case VerifyResult::kReadUnanswered: printf("Verify failed! Communication problems\n\n"); break;
  }
}

// From the board start-up on, with the image loaded.
int verifyBoard(sblpic32& programmer) {
  if (!startBoard(programmer)) return communicationError(programmer, true);
  if (programmer.readPIC32Data() != InfoResult::kStored)
    return communicationError(programmer, true);
  leavePrompt();
  fputs(kVerifyFlashLead, stdout);
  fflush(stdout);
  uint32_t failingAddress = 0;
  const VerifyResult result = programmer.verifyDevice(&failingAddress);
  if (result == VerifyResult::kSame) {
    printf("Success :)\n\n");
    programmer.resetPIC32();
    return kExitSuccess;
  }
  if (stoppedBySignal(programmer)) return kExitFailed;
  printVerifyFailure(result, failingAddress);
  explainVerifyFailure(programmer, result);
  return kExitFailed;
}

// The file the read is saved to cannot be made or written; errno tells why.
int cannotSave(const char* name) {
  const int error = errno;
  sayNamed("Cannot write \"", name, "\": ");
  printf("%s\n", strerror(error));
  return kExitFailed;
}

// From the board start-up to the file under its final name.
int readIntoFile(sblpic32& programmer, const char* name, Replacement* file) {
  if (!startBoard(programmer)) return communicationError(programmer, true);
  leavePrompt();
  fputs(kReadingLead, stdout);
  fflush(stdout);
  if (programmer.readPIC32Data() != InfoResult::kStored)
    return communicationError(programmer, false);
  uint32_t size = 0;
  const ReadResult result = programmer.readDevice(&size);
  if (result == ReadResult::kNoFlash) {
    printf("No flash to read: the board reports %u Bytes\n", programmer.flashSize);
    return kExitFailed;
  }
  if (result != ReadResult::kRead) return communicationError(programmer, false);
  if (stoppedBySignal(programmer)) return kExitFailed; // interrupted: no file
  if (!writeFlashHex(file->fd, programmer.image, size) || !commitReplacement(file))
    return cannotSave(name);
  printf("Success :)\n\n");
  programmer.resetPIC32();
  return kExitSuccess;
}

// The file is made before the board is waited for, so that a name that cannot be written
// fails at once; it appears under its name only once it is complete.
int readBack(sblpic32& programmer, CommandLine* line) {
  if (line->tooLongName != nullptr) return nameTooLong(line->tooLongName);
  const char* name = line->typedName;
  if (!regularOrAbsent(name)) {
    sayNamed("Cannot write \"", name, "\": it exists and is not a regular file\n");
    return kExitFailed;
  }
  Replacement file;
  if (!createBeside(name, &file)) return cannotSave(name);
  sayNamed("File: ", name, "\n\n");
  const int status = readIntoFile(programmer, name, &file);
  discardReplacement(&file); // nothing is left once the file has its name
  return status;
}

// Whether the operation starts the board with the HEX file loaded into the image.
bool loadsImage(Operation operation) {
  return operation == Operation::kWriteAndVerify || operation == Operation::kVerify;
}

// The part of an operation from the board start-up on, which each board of several runs in its
// own process; the read makes its file first, so it has none.
using BoardPart = int (*)(sblpic32&);

BoardPart boardPartOf(Operation operation) {
  switch (operation) {
  case Operation::kInformation: return showInformation;
  case Operation::kWriteAndVerify: return programBoard;
  case Operation::kVerify: return verifyBoard;
  case Operation::kRead:
  case Operation::kUsage: break;
  }
  return nullptr;
}

// The whole operation on an open port; `imageLoaded`: the image was loaded before, once for
// several boards.
int runOperation(sblpic32& programmer, Operation operation, CommandLine* line, bool imageLoaded) {
  if (operation == Operation::kRead) return readBack(programmer, line);
  if (loadsImage(operation) && !imageLoaded) {
    const int loaded = loadImage(programmer, line, operation == Operation::kVerify);
    if (loaded != kExitSuccess) return loaded;
  }
  const BoardPart board = boardPartOf(operation);
  return board != nullptr ? board(programmer) : usage();
}

// The output is all that some operations give (the information); lost, it fails the run.
bool outputWritten() {
  errno = 0;
  if (fflush(stdout) == 0 && ferror(stdout) == 0) return true;
  fprintf(stderr, "Cannot write standard output: %s\n", strerror(errno != 0 ? errno : EIO));
  return false;
}

// "/" unless the tests stand a made-up tree in for it.
std::string systemRoot() {
  const char* root = getenv(kSystemRootVariable);
  return root != nullptr ? root : "";
}

// The USB serial adapters, one a line, for scripts: no banner.
int listAdapters() {
  const std::vector<UsbAdapter> adapters = listUsbAdapters(systemRoot());
  printUsbAdapters(stdout, adapters);
  if (adapters.empty()) fputs("quorbel: no USB serial adapter is plugged in\n", stderr);
  return outputWritten() ? kExitSuccess : kExitFailed;
}

// The status of a run: that of the signal that stopped it, if one did, else `status` unless
// the output was lost. `written` is outputWritten()'s, taken before `caught`, so that a signal
// that comes while the output is flushed still counts.
int endOfRun(int status, bool written, int caught) {
  if (caught != 0) {
    sayStopped(caught);
    fflush(stdout);
    return kExitSignalBase + caught;
  }
  return written ? status : kExitFailed;
}

// The port as named, or the device of the USB identity it names, opened; otherwise false after
// the "ERROR" line, and on standard error why.
bool openPort(sblpic32& programmer, const char* port) {
  const bool viaUsb = namesUsbIdentity(port);
  const UsbSearch usb = viaUsb ? findUsbAdapter(port, systemRoot()) : UsbSearch{};
  const char* device = usb.found() ? usb.device.c_str() : port;
  if ((!viaUsb || usb.found()) && programmer.openSerial(device, kBaudRate) == 0) return true;
  sayNamed("ERROR: opening (\"", device, "\")\n");
  fflush(stdout);
  if (viaUsb && !usb.found())
    explainUsbMiss(port, usb);
  else
    explainOpenFailure(device, programmer.serial.openError());
  return false;
}

// The port opened, the operation run on it, and the status with the signal that stopped it.
int runOnPort(sblpic32& programmer, Operation operation, CommandLine* line, const char* port,
              bool imageLoaded) {
  if (!openPort(programmer, port)) return kExitNoPort;
  programmer.serial.setSilenceLimit(line->silenceLimit);
  const int status = runOperation(programmer, operation, line, imageLoaded);
  const bool written = outputWritten();
  return endOfRun(status, written, programmer.serial.signalCaught());
}

struct SeveralBoards {
  sblpic32* programmer;
  Operation operation;
  CommandLine* line;
};

int runOneOfSeveral(void* context, const char* port) {
  const SeveralBoards& run = *static_cast<SeveralBoards*>(context);
  return runOnPort(*run.programmer, run.operation, run.line, port, true);
}

// The image is loaded once, before any board is started; then every board at once.
int runSeveral(sblpic32& programmer, Operation operation, CommandLine* line) {
  if (loadsImage(operation)) {
    const int loaded = loadImage(programmer, line, operation == Operation::kVerify);
    if (loaded != kExitSuccess) return outputWritten() ? loaded : kExitFailed;
  }
  SeveralBoards run{&programmer, operation, line};
  int caught = 0;
  const int status = runBoards(line->ports, line->portCount, runOneOfSeveral, &run,
                               programmer.serial.signalDescriptor(), &caught);
  return endOfRun(status, outputWritten(), caught);
}

} // namespace

int main(int argc, char** argv) {
  if (!openMissingStandardDescriptors()) return kExitFailed;
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    printVersion("quorbel");
    return outputWritten() ? kExitSuccess : kExitFailed;
  }
  if (argc == 2 && (strcmp(argv[1], "-l") == 0 || strcmp(argv[1], "--list") == 0))
    return listAdapters();
  // The programmer holds the whole flash image, half a megabyte: kept off the stack.
  const std::unique_ptr<sblpic32> owner = std::make_unique<sblpic32>();
  sblpic32& programmer = *owner;
  printBanner();

  const int arguments = argc - 1;
  if (arguments < kMinArguments) return usage();
  CommandLine line;
  if (!readArguments(argc, argv, &line)) return limitUsage(line);
  const int extraPorts = line.portCount > 1 ? static_cast<int>(line.portCount) - 1 : 0;
  const int mostArguments = kMaxArguments + (line.silenceLimit != 0 ? kSilenceLimitArguments : 0) +
                            extraPorts * kPortArguments;
  if (arguments > mostArguments) return usage();
  const Operation operation = chooseOperation(line.bits);
  if (operation == Operation::kUsage) return usage();
  if (operation == Operation::kRead && line.portCount > 1)
    return portUsage(PortMistake::kReadOfSeveral);

  // The board is waited for without limit; these signals are the way out, through the end
  // below, which restores the port's settings and releases its lock.
  programmer.serial.stopOnSignals();
  // Nor may a reader of the output that goes away (quorbel -i | head) end the run early.
  signal(SIGPIPE, SIG_IGN);
  // The port's own messages go to standard error; where both outputs share a file (2>&1), the
  // banner and the "ERROR" line still come before them.
  fflush(stdout);
  if (line.portCount > 1) return runSeveral(programmer, operation, &line);
  const char* port = line.portCount != 0 ? line.ports[0] : kDefaultPort;
  return runOnPort(programmer, operation, &line, port, false);
}
