#include "readback.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hexfile.h"
#include "sblpic32.h"

namespace {

constexpr uint32_t kSegmentSize = 0x10000; // an extended linear address covers 64 KiB
constexpr char kTempSuffix[] = ".XXXXXX";  // the X's become characters of the set below
constexpr char kTempCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kTempAttempts = 100; // names tried before giving up on a folder full of them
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

// The name inside its folder: what follows the last "/".
const char* lastPart(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The folder that holds `path`, for the calls relative to it, which no path length limits;
// -1 with errno set.
int openFolderOf(const char* path) {
  const char* name = lastPart(path);
  if (name == path) return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  char folder[PATH_MAX];
  const size_t length = static_cast<size_t>(name - path); // the slash kept: "/" is the root
  if (length >= sizeof folder) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(folder, path, length);
  folder[length] = '\0';
  return open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The longest name the folder's file system takes, at most NAME_MAX.
size_t longestName(int folderFd) {
  const long limit = fpathconf(folderFd, _PC_NAME_MAX);
  return limit > 0 && limit < NAME_MAX ? static_cast<size_t>(limit) : NAME_MAX;
}

// Characters that differ from one call to the next; O_EXCL refuses a name that is taken.
void putRandomCharacters(char* at, size_t count) {
  unsigned char bytes[8] = {};
  if (count > sizeof bytes) count = sizeof bytes;
  if (getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^
                          static_cast<uint64_t>(now.tv_sec) << 30 ^
                          static_cast<uint64_t>(getpid()) << 40;
    for (size_t i = 0; i < count; ++i)
      bytes[i] = static_cast<uint8_t>(seed >> (8 * i));
  }
  for (size_t i = 0; i < count; ++i)
    at[i] = kTempCharacters[bytes[i] % (sizeof kTempCharacters - 1)];
}

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The file under a new temporary name in the folder: the final name's first characters, as
// many as leave room for the suffix; -1 with errno set.
int createTemporary(const char* finalName, PendingFile* file) {
  const char* name = lastPart(finalName);
  const size_t suffix = sizeof kTempSuffix - 1;
  const size_t room = longestName(file->folderFd) - suffix;
  const size_t kept = strlen(name) < room ? strlen(name) : room;
  memcpy(file->tempName, name, kept);
  memcpy(file->tempName + kept, kTempSuffix, sizeof kTempSuffix);
  int fd = -1;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    putRandomCharacters(file->tempName + kept + 1, suffix - 1);
    fd = openat(file->folderFd, file->tempName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  return fd;
}

// Closes the folder; the pending file is done.
void releaseFolder(PendingFile* file) {
  if (file->folderFd >= 0) close(file->folderFd);
  file->folderFd = -1;
  file->tempName[0] = '\0';
}

} // namespace

bool replaceableFile(const char* finalName) {
  struct stat status;
  return lstat(finalName, &status) != 0 || S_ISREG(status.st_mode);
}

bool createBeside(const char* finalName, PendingFile* file) {
  struct stat existing;
  const bool exists = stat(finalName, &existing) == 0;
  // Checked as open() would check it, with the effective ids: root may write a 0444 file.
  if (exists && faccessat(AT_FDCWD, finalName, W_OK, AT_EACCESS) != 0) return false;
  file->folderFd = openFolderOf(finalName);
  if (file->folderFd < 0) return false;
  file->fd = createTemporary(finalName, file);
  if (file->fd < 0) {
    const int error = errno;
    releaseFolder(file);
    errno = error;
    return false;
  }
  // Made private and ours, the file gets its owner and mode before anything is written: an
  // existing file's (its owner where the process may, as root), or an ordinary new one's.
  // The mode comes last, for a change of owner clears the set-ID bits.
  if (exists && fchown(file->fd, existing.st_uid, existing.st_gid) != 0) {
    // not root: the file is ours, as any file we write
  }
  fchmod(file->fd, exists ? existing.st_mode & 0777 : 0666 & ~currentUmask());
  return true;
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

bool commitFile(PendingFile* file, const char* finalName) {
  bool done = fsync(file->fd) == 0;
  int error = errno;
  if (close(file->fd) != 0 && done) {
    done = false;
    error = errno;
  }
  file->fd = -1;
  if (done && renameat(file->folderFd, file->tempName, file->folderFd, lastPart(finalName)) != 0) {
    done = false;
    error = errno;
  }
  if (!done) unlinkat(file->folderFd, file->tempName, 0);
  releaseFolder(file);
  if (!done) errno = error;
  return done;
}

void discardFile(PendingFile* file) {
  if (file->fd >= 0) close(file->fd);
  file->fd = -1;
  if (file->tempName[0] != '\0') unlinkat(file->folderFd, file->tempName, 0);
  releaseFolder(file);
}
