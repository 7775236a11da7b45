// talvorin-modemlines: modem lines for a pseudo-terminal, for the tests. Loaded with
// LD_PRELOAD into the programmer, it answers the modem-line ioctls that a pseudo-terminal
// refuses (ENOTTY), keeps the line state, logs every change of RTS and tells the simulated
// board of each reset pulse.
//
// Environment:
//   TALVORIN_MODEMLINES_LOG  file to which a line is appended for each modem-line write
//                            ("<µs> RTS <0|1>") and for the first read and write on that
//                            descriptor after it ("<µs> read", "<µs> write"); µs are
//                            CLOCK_MONOTONIC microseconds
//   TALVORIN_RESET_FIFO      FIFO (talvorin-sim --reset-fifo) that receives one byte "R"
//                            each time RTS goes from asserted to released
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

using IoctlFunction = int (*)(int, unsigned long, ...);
using ReadFunction = ssize_t (*)(int, void*, size_t);
using ReadCheckFunction = ssize_t (*)(int, void*, size_t, size_t);
using WriteFunction = ssize_t (*)(int, const void*, size_t);

// The emulated line of this process. A preloaded library has no other place for it.
struct ModemLines {
  int bits = 0;          // TIOCM_* of the line; RTS starts released
  int fd = -1;           // the descriptor the modem-line calls were made on
  bool readDue = false;  // log the next read on fd
  bool writeDue = false; // log the next write on fd
};

ModemLines& lines() {
  static ModemLines state;
  return state;
}

template <typename Function> Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

IoctlFunction realIoctl() {
  static IoctlFunction function = next<IoctlFunction>("ioctl");
  return function;
}

WriteFunction realWrite() {
  static WriteFunction function = next<WriteFunction>("write");
  return function;
}

long long monotonicMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Appends one line to the log; the file is opened for each line so that forks share it.
void logEvent(const char* event) {
  const char* path = getenv("TALVORIN_MODEMLINES_LOG");
  if (path == nullptr || *path == '\0') return;
  char text[64];
  const int length = snprintf(text, sizeof text, "%lld %s\n", monotonicMicroseconds(), event);
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (realWrite()(fd, text, static_cast<size_t>(length)) != length) {
    // nothing to be done about a full disk in a test
  }
  close(fd);
}

void reportReset() {
  const char* path = getenv("TALVORIN_RESET_FIFO");
  if (path == nullptr || *path == '\0') return;
  const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC); // ENXIO when no board reads
  if (fd < 0) return;
  const char report = 'R';
  if (realWrite()(fd, &report, 1) != 1) {
    // a full FIFO already holds a reset that the board has not taken
  }
  close(fd);
}

void setBits(int fd, int bits) {
  ModemLines& state = lines();
  const bool wasAsserted = (state.bits & TIOCM_RTS) != 0;
  state.bits = bits;
  state.fd = fd;
  state.readDue = state.writeDue = true;
  const bool asserted = (bits & TIOCM_RTS) != 0;
  logEvent(asserted ? "RTS 1" : "RTS 0");
  if (wasAsserted && !asserted) reportReset();
}

bool isModemLineRequest(unsigned long request) {
  return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

int emulate(int fd, unsigned long request, int* argument) {
  if (argument == nullptr) {
    errno = EFAULT;
    return -1;
  }
  ModemLines& state = lines();
  switch (request) {
  case TIOCMGET: *argument = state.bits; return 0;
  case TIOCMSET: setBits(fd, *argument); return 0;
  case TIOCMBIS: setBits(fd, state.bits | *argument); return 0;
  case TIOCMBIC: setBits(fd, state.bits & ~*argument); return 0;
  default: errno = ENOTTY; return -1;
  }
}

void noteTransfer(int fd, bool isRead) {
  ModemLines& state = lines();
  if (fd != state.fd) return;
  bool& due = isRead ? state.readDue : state.writeDue;
  if (!due) return;
  due = false;
  logEvent(isRead ? "read" : "write");
}

} // namespace

extern "C" {

int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  const int saved = errno;
  const int result = realIoctl()(fd, request, argument);
  if (result == 0 || errno != ENOTTY || !isModemLineRequest(request) || !isatty(fd))
    return result; // a real serial port, or not a modem-line request
  errno = saved;
  return emulate(fd, request, static_cast<int*>(argument));
}

ssize_t read(int fd, void* buffer, size_t count) {
  static ReadFunction real = next<ReadFunction>("read");
  noteTransfer(fd, true);
  return real(fd, buffer, count);
}

ssize_t __read_chk(int fd, void* buffer, size_t count, size_t size) {
  static ReadCheckFunction real = next<ReadCheckFunction>("__read_chk");
  noteTransfer(fd, true);
  return real(fd, buffer, count, size);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  noteTransfer(fd, false);
  return realWrite()(fd, buffer, count);
}

} // extern "C"
