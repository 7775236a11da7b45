// The flash read back, written as an Intel HEX file that appears only complete.
#include "readback.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "hexfile.h"
#include "sblpic32.h"

namespace {

constexpr uint32_t kSegmentSize = 0x10000; // an extended linear address covers 64 KiB
constexpr size_t kOutputSize = 8192;
constexpr size_t kLongestRecord = 1 + 2 + 4 + 2 + 2 * 255 + 2 + 1; // ":", count ... checksum, LF

constexpr char hexDigits[] = "0123456789ABCDEF";

// Records gathered in a fixed buffer and written out in large pieces.
class HexOutput {
public:
  explicit HexOutput(int fd) : fd(fd) {}

  void record(uint32_t type, uint16_t address, const uint8_t* bytes, uint8_t count) {
    if (used + kLongestRecord > sizeof buffer) flush();
    uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
    buffer[used++] = ':';
    putByte(count);
    putByte(static_cast<uint8_t>(address >> 8));
    putByte(static_cast<uint8_t>(address));
    putByte(static_cast<uint8_t>(type));
    for (uint8_t i = 0; i < count; ++i) {
      putByte(bytes[i]);
      sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    putByte(static_cast<uint8_t>(0 - sum));
    buffer[used++] = '\n';
  }

  // False, with errno set, when some byte could not be written.
  bool flush() {
    size_t done = 0;
    while (!failed && done < used) {
      const ssize_t written = write(fd, buffer + done, used - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        if (written == 0) errno = EIO;
        failed = true;
        break;
      }
      done += static_cast<size_t>(written);
    }
    used = 0;
    return !failed;
  }

private:
  void putByte(uint8_t value) {
    buffer[used++] = hexDigits[value >> 4];
    buffer[used++] = hexDigits[value & 0x0F];
  }

  int fd;
  char buffer[kOutputSize];
  size_t used = 0;
  bool failed = false;
};

bool rowErased(const uint8_t* row, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (row[i] != 0xFF) return false;
  return true;
}

// Named after the final name, which it fits whatever that is, and on disk before it takes the
// name: a backup is worth the wait.
constexpr ReplacementStyle kBackupStyle = {nullptr, true};

} // namespace

bool createBeside(const char* finalName, Replacement* file) {
  struct stat existing;
  const bool exists = stat(finalName, &existing) == 0;
  return createReplacement(finalName, exists ? &existing : nullptr, kBackupStyle, file);
}

bool writeFlashHex(int fd, const uint8_t* flash, uint32_t size) {
  HexOutput out(fd);
  for (uint32_t offset = 0; offset < size; offset += kRowSize) {
    const uint32_t address = kProgramFlashBase + offset;
    if (offset % kSegmentSize == 0) {
      const uint8_t upper[2] = {static_cast<uint8_t>(address >> 24),
                                static_cast<uint8_t>(address >> 16)};
      out.record(kHexTypeExtendedLinear, 0, upper, 2);
    }
    const uint32_t count = size - offset < kRowSize ? size - offset : kRowSize;
    if (!rowErased(flash + offset, count))
      out.record(kHexTypeData, static_cast<uint16_t>(address), flash + offset,
                 static_cast<uint8_t>(count));
  }
  out.record(kHexTypeEndOfFile, 0, nullptr, 0);
  return out.flush();
}
