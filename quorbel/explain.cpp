// The explanation line after each failure message.
#include "explain.h"

#include <cstdarg>
#include <cstdio>

#include "commands.h"

namespace {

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

void addRequest(Text* text, const RequestRecord& request) {
  const Command* known = commandOf(request.command);
  if (known == nullptr) {
    text->add("The request of command %u", request.command);
    return;
  }
  text->add("The %s request", known->name);
  if (known->hasAddress) text->add(" at 0x%08X", request.address);
}

// A read-block reply that was taken: a failure after it lies in the block's bytes.
bool wholeBlockCame(const RequestRecord& request) {
  return request.command == kCmdReadBlock.code && request.reply >= 0;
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
  if (request.reply == kPacketReadFailed)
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
                              WriteResult result) {
  Text text(buffer, size);
  switch (result) {
  case WriteResult::kDoesNotFit: addOversizedProgram(&text, programmer); break;
  case WriteResult::kBoardFailed:
    text.add("The board reported at the end of programming that its flash was not written: %s",
             kTryAgain);
    break;
  case WriteResult::kVerifyFailed:
    if (wholeBlockCame(programmer.lastRequest)) {
      text.add("The block at 0x%08X read back differs from what was written: the board's flash"
               " did not keep it; %s",
               programmer.lastRequest.address, kTryAgain);
      break;
    }
    addCommunicationFailure(&text, programmer);
    break;
  case WriteResult::kWritten:
  case WriteResult::kBlockUnanswered:
  case WriteResult::kEndUnanswered: addCommunicationFailure(&text, programmer); break;
  }
  return text.length();
}

size_t describeVerifyFailure(char* buffer, size_t size, const sblpic32& programmer,
                             VerifyResult result) {
  Text text(buffer, size);
  switch (result) {
  case VerifyResult::kTooLarge:
  case VerifyResult::kNoProgram: addOversizedProgram(&text, programmer); break;
  case VerifyResult::kDiffers: addDifference(&text, programmer); break;
  case VerifyResult::kSame:
  case VerifyResult::kReadUnanswered: addCommunicationFailure(&text, programmer); break;
  }
  return text.length();
}

void explainCommunicationFailure(const sblpic32& programmer) {
  char text[kExplanationSize];
  describeCommunicationFailure(text, sizeof text, programmer);
  writeExplanation(text);
}

void explainProgramFailure(const sblpic32& programmer, WriteResult result) {
  char text[kExplanationSize];
  describeProgramFailure(text, sizeof text, programmer, result);
  writeExplanation(text);
}

void explainVerifyFailure(const sblpic32& programmer, VerifyResult result) {
  char text[kExplanationSize];
  describeVerifyFailure(text, sizeof text, programmer, result);
  writeExplanation(text);
}
