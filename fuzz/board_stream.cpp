// Any bytes as what the board sends: they wait in a pseudo-terminal, and quorbel reads them
// through its own serial port. A first byte below 250 picks the sequence (its value modulo 5)
// and, for the last two, the image's size (its value divided by 5); every sequence ends by
// reading packets until the line gives out:
//   0  the greeting and the information request, as every operation starts
//   1  the information request alone
//   2  nothing before the packets
//   3  the information request and a verification of a small image
//   4  the information request and a write of a small image, with its verification and the
//      end-of-programming request
// Every sequence must end, and end because the stream did: a line that gives out never hangs
// quorbel.
// A first byte of 250 to 255 reads 4 to 24 bytes of flash back (4 for each step above 249)
// with the rest of the input as the one read-block reply, framed so that its checksum holds:
// the read must take it exactly when it echoes the word count and address asked for and holds
// the whole block, and then give the block's bytes.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "framing.h"
#include "fuzzinput.h"
#include "sblpic32.h"

namespace {

// A fresh programmer object for every input, without a 521000-byte frame on the stack.
alignas(sblpic32) unsigned char storage[sizeof(sblpic32)];

// Opens a pseudo-terminal pair; the far end is the returned descriptor.
int openBoardSide(char* devicePath, size_t size) {
  const int board = posix_openpt(O_RDWR | O_NOCTTY);
  if (board < 0) return -1;
  // Non-blocking, so that a stream the terminal cannot hold is refused rather than waited on.
  if (grantpt(board) != 0 || unlockpt(board) != 0 || ptsname_r(board, devicePath, size) != 0 ||
      fcntl(board, F_SETFL, O_NONBLOCK) != 0) {
    close(board);
    return -1;
  }
  return board;
}

// Hands `size` bytes to the port; false when the terminal would not take them all.
bool sendFromBoard(int board, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(board, data, size);
    if (written <= 0) return errno == EINTR;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Hanging up the far end would throw away what the port has not read yet, so the stream ends
// the way a silent line would if reads did not wait: once the bytes sent are all read, a read
// gives nothing.
bool endReadsWithTheStream(int port) {
  termios settings;
  if (tcgetattr(port, &settings) != 0) return false;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  return tcsetattr(port, TCSANOW, &settings) == 0;
}

// A span of 4 to 2044 bytes (up to four blocks): bytes to write, then erased ones.
void prepareImage(sblpic32* programmer, unsigned sizeChoice) {
  const uint32_t size = 4 + 40 * sizeChoice;
  for (uint32_t i = 0; i < size; ++i)
    programmer->image[i] = i < 700 ? static_cast<uint8_t>(i) : 0xFF;
  programmer->maxAddress = kProgramFlashBase + size - 1;
}

void runSequence(sblpic32* programmer, unsigned sequence, unsigned sizeChoice) {
  if (sequence == 0 && !programmer->waitInitialMessage()) return;
  if (sequence == 2) return;
  if (programmer->readPIC32Data() == InfoResult::kStored) {
    programmer->printPICData();
  } else {
    programmer->flashSize = 512 * 1024; // go on as if the board had answered
  }
  if (sequence < 3) return;
  prepareImage(programmer, sizeChoice);
  uint32_t failingAddress = 0;
  if (sequence != 3) {
    const auto result = static_cast<int32_t>(programmer->writeDevice());
    FUZZ_CHECK(result <= 0 && result >= -5);
    return;
  }
  const VerifyResult result = programmer->verifyDevice(&failingAddress);
  FUZZ_CHECK(static_cast<int32_t>(result) <= 0 && static_cast<int32_t>(result) >= -4);
  if (result == VerifyResult::kDiffers)
    FUZZ_CHECK(failingAddress >= 0x9D000000u && failingAddress < 0x9D000000u + 2044);
}

constexpr uint8_t kFirstReplyChoice = 250;
constexpr size_t kReadReplyLongest = 600; // payload and checksum byte: 601 bytes stored
constexpr size_t kLongestPayload = 4096;  // fuzz/run's longest input; longer ones are cut

// One read of `span` bytes from the flash's start against the reply `payload`.
void checkReadReply(sblpic32* programmer, int board, uint32_t span, const uint8_t* payload,
                    size_t length) {
  if (length > kLongestPayload) length = kLongestPayload;
  const std::vector<uint8_t> wire = framed(std::vector<uint8_t>(payload, payload + length));
  FUZZ_CHECK(sendFromBoard(board, wire.data(), wire.size()));
  programmer->flashSize = kReservedFlashBytes + span;
  uint32_t size = 0;
  const ReadResult result = programmer->readDevice(&size);
  // The request: 02 00, the word count, the kseg0 address 0x9D000000, all little-endian.
  const uint8_t header[8] = {0x02, 0x00, static_cast<uint8_t>(span / 4), 0x00, 0x00, 0x00,
                             0x00, 0x9D};
  const bool echoed = length >= 8 && memcmp(payload + 2, header + 2, 6) == 0;
  const bool whole = length >= 8 + span && length <= kReadReplyLongest;
  FUZZ_CHECK((result == ReadResult::kRead) == (echoed && whole));
  if (result == ReadResult::kRead) {
    FUZZ_CHECK(size == span);
    FUZZ_CHECK(memcmp(programmer->image, payload + 8, span) == 0);
  }
}

// Reads packets until the stream gives out; a packet is never longer than its buffer allows.
void readPackets(sblpic32* programmer) {
  uint8_t buffer[600];
  const uint32_t maxLengths[] = {1, 22, 522, sizeof buffer - 1};
  for (unsigned i = 0;; ++i) {
    const uint32_t maxLength = maxLengths[i % 4];
    const int32_t stored = programmer->getPacket(buffer, maxLength);
    FUZZ_CHECK(stored >= -2 && stored <= static_cast<int32_t>(maxLength) + 1);
    if (stored == -1) return; // the end of the stream
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned sequence = data[0] % 5;

  char devicePath[128];
  const int board = openBoardSide(devicePath, sizeof devicePath);
  FUZZ_CHECK(board >= 0);
  sblpic32* programmer = new (storage) sblpic32();
  FUZZ_CHECK(programmer->openSerial(devicePath, 115200) == 0);

  FUZZ_CHECK(endReadsWithTheStream(programmer->serial.fileDescriptor()));

  // The port is in raw mode now, so the bytes arrive as they are; a stream larger than the
  // terminal's buffer is not this harness's concern (fuzz/run keeps inputs below it).
  if (data[0] >= kFirstReplyChoice) {
    const uint32_t span = 4u * (data[0] - kFirstReplyChoice + 1);
    checkReadReply(programmer, board, span, data + 1, size - 1);
  } else if (sendFromBoard(board, data + 1, size - 1)) {
    runSequence(programmer, sequence, data[0] / 5);
    readPackets(programmer);
  }

  programmer->~sblpic32();
  close(board);
  return 0;
}
