#include "explain.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr uint8_t kCmdReadBlock = 0x02;

struct RequestName {
  uint8_t command;
  const char* name;
  bool hasAddress; // a block request: its address tells which block
};

constexpr RequestName requestNames[] = {
    {0x02, "read-block", true},          // 0
    {0x03, "write-block", true},         // 1
    {0x04, "blank-block", true},         // 2
    {0x05, "end-of-programming", false}, // 3
    {0x06, "information", false},        // 4
};

constexpr const char* kNotInBootloader =
    "the board may not be in its bootloader (press reset when asked, or check the RTS wiring)";
constexpr const char* kScriptHint = "; in scripts, -t <seconds> gives up on a silent board";
constexpr const char* kTryAgain = "write again, and check the board's supply if it fails again";

// Text gathered piece by piece into a fixed buffer, cut when it is full.
class Text {
public:
  Text(char* buffer, size_t size) : buffer(buffer), size(size) {
    if (size > 0) buffer[0] = '\0';
  }
  __attribute__((format(printf, 2, 3))) void add(const char* format, ...) {
    if (used + 1 >= size) return;
    va_list arguments;
    va_start(arguments, format);
    const int written = vsnprintf(buffer + used, size - used, format, arguments);
    va_end(arguments);
    const size_t room = size - used - 1;
    if (written > 0)
      used += static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room;
  }
  size_t length() const { return used; }

private:
  char* buffer;
  size_t size;
  size_t used = 0;
};

const RequestName* nameOf(uint8_t command) {
  for (const RequestName& row : requestNames)
    if (row.command == command) return &row;
  return nullptr;
}

void addRequest(Text* text, const RequestRecord& request) {
  const RequestName* known = nameOf(request.command);
  if (known == nullptr) {
    text->add("The request of command %u", request.command);
    return;
  }
  text->add("The %s request", known->name);
  if (known->hasAddress) text->add(" at 0x%08X", request.address);
}

// A read-block reply that was taken: a failure after it lies in the block's bytes.
bool wholeBlockCame(const RequestRecord& request) {
  return request.command == kCmdReadBlock && request.reply >= 0;
}

void addCommunicationFailure(Text* text, const sblpic32& programmer) {
  const RequestRecord& request = programmer.lastRequest;
  const bool limited = programmer.serial.silenceLimit() != 0; // -t: no hint to use it
  if (request.command == 0 && programmer.heardBeforeGreeting) {
    text->add("Bytes came, but no greeting: the port talks, but no TALVORIN bootloader answered:"
              " is the board running its application? Press reset, or check the port");
    return;
  }
  if (request.command == 0) {
    text->add("No greeting came from the board: %s, or the cable was pulled%s", kNotInBootloader,
              limited ? "" : kScriptHint);
    return;
  }
  addRequest(text, request);
  if (request.reply == -1)
    text->add(" got no reply: %s, or the cable was pulled%s", kNotInBootloader,
              limited ? "" : kScriptHint);
  else
    text->add(" got no valid reply: %s, or the line garbles bytes (check the cable)",
              kNotInBootloader);
}

void addOversizedProgram(Text* text, const sblpic32& programmer) {
  if (programmer.maxAddress < kProgramFlashBase) {
    text->add("The file holds no byte for the program flash (0x1D000000 to 0x1D07FFFF); nothing"
              " was sent: link it for this board's PIC32");
    return;
  }
  const uint32_t forPrograms =
      programmer.flashSize > kReservedFlashBytes ? programmer.flashSize - kReservedFlashBytes : 0;
  text->add("The program reaches 0x%08X, beyond the %u bytes of flash the board has for programs"
            " (%u less the %u its bootloader keeps); nothing was sent: link it for this board's"
            " PIC32",
            programmer.maxAddress, forPrograms, programmer.flashSize, kReservedFlashBytes);
}

// Where the board's flash first differs from the file: what each holds there.
void addDifference(Text* text, const sblpic32& programmer) {
  const Mismatch& first = programmer.firstMismatch;
  text->add("The board's flash holds 0x%02X at 0x%08X where the file has 0x%02X: the board holds"
            " another program, or another build of this one; write this file (quorbel -w), or"
            " verify the file that was written",
            first.boardByte, first.address, first.fileByte);
}

void writeExplanation(const char* text) {
  fflush(stdout); // after the failure message, where both share the terminal
  fprintf(stderr, "%s\n", text);
}

} // namespace

size_t describeCommunicationFailure(char* buffer, size_t size, const sblpic32& programmer) {
  Text text(buffer, size);
  addCommunicationFailure(&text, programmer);
  return text.length();
}

size_t describeProgramFailure(char* buffer, size_t size, const sblpic32& programmer,
                              int32_t result) {
  Text text(buffer, size);
  switch (result) {
  case -1: addOversizedProgram(&text, programmer); break;
  case -4:
    text.add("The board reported at the end of programming that its flash was not written: %s",
             kTryAgain);
    break;
  case -5:
    if (wholeBlockCame(programmer.lastRequest)) {
      text.add("The block at 0x%08X read back differs from what was written: the board's flash"
               " did not keep it; %s",
               programmer.lastRequest.address, kTryAgain);
      break;
    }
    addCommunicationFailure(&text, programmer);
    break;
  default: addCommunicationFailure(&text, programmer); break;
  }
  return text.length();
}

size_t describeVerifyFailure(char* buffer, size_t size, const sblpic32& programmer,
                             int32_t result) {
  Text text(buffer, size);
  switch (result) {
  case -1:
  case -4: addOversizedProgram(&text, programmer); break;
  case -2: addDifference(&text, programmer); break;
  default: addCommunicationFailure(&text, programmer); break;
  }
  return text.length();
}

void explainCommunicationFailure(const sblpic32& programmer) {
  char text[kExplanationSize];
  describeCommunicationFailure(text, sizeof text, programmer);
  writeExplanation(text);
}

void explainProgramFailure(const sblpic32& programmer, int32_t result) {
  char text[kExplanationSize];
  describeProgramFailure(text, sizeof text, programmer, result);
  writeExplanation(text);
}

void explainVerifyFailure(const sblpic32& programmer, int32_t result) {
  char text[kExplanationSize];
  describeVerifyFailure(text, sizeof text, programmer, result);
  writeExplanation(text);
}
