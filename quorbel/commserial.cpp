// The serial port: lock, raw mode, transfers with their limits, RTS, stop signals.
#include "commserial.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "endingsignals.h"
#include "monotonic.h"
#include "shownname.h"

namespace {

struct SpeedCode {
  int requested; // bits per second
  speed_t code;
};

// Speeds missing here, 115200 among them, run at B115200.
// clang-format off
constexpr SpeedCode speedCodes[] = {
    {600, B600},
    {1200, B1200},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {230400, B230400},
    {460800, B460800},
    {576000, B576000},
    {921600, B921600},
};
// clang-format on

speed_t speedCode(int requested) {
  for (const SpeedCode& row : speedCodes)
    if (row.requested == requested) return row.code;
  return B115200;
}

// Parity codes 3 and 4 ask for no parity and, with 7 data bits, 8-bit characters.
tcflag_t characterSize(int dataBits, int parity) {
  switch (dataBits) {
  case 5: return CS5;
  case 6: return CS6;
  case 7: return parity == 3 || parity == 4 ? CS8 : CS7;
  default: return CS8;
  }
}

tcflag_t parityFlags(int parity) {
  switch (parity) {
  case 1: return PARENB | PARODD;
  case 2: return PARENB;
  default: return 0;
  }
}

void reportTcgetattr() {
  fputs("CommChannel::setNewSettings(): tcgetattr()\n", stderr);
}
void reportTcsetattr() {
  fputs("CommChannel::setNewSettings(): tcsetattr()\n", stderr);
}

// The device of the terminal behind `fd`, also when it was opened as /dev/tty; 0 for none.
dev_t terminalDevice(int fd) {
  if (!isatty(fd)) return 0;
  unsigned int encoded = 0; // the kernel's encoding: minor's low byte, major, minor's rest
  if (ioctl(fd, TIOCGDEV, &encoded) == 0)
    return makedev((encoded >> 8) & 0xFFF, (encoded & 0xFF) | ((encoded >> 12) & 0xFFF00));
  struct stat status;
  return fstat(fd, &status) == 0 ? status.st_rdev : 0;
}

// Raw mode without signal characters would leave the user's own terminal where Ctrl-C is a
// byte like any other: the controlling terminal and those of the standard descriptors.
bool isOwnTerminal(int portFd) {
  const dev_t port = terminalDevice(portFd);
  if (port == 0) return false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (terminalDevice(fd) == port) return true;
  const int controlling = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (controlling < 0) return false;
  const bool same = terminalDevice(controlling) == port;
  close(controlling);
  return same;
}

} // namespace

termios rawModeSettings(termios settings, int baudRate, int dataBits, int parity, int stopBits,
                        bool softwareFlow) {
  const speed_t speed = speedCode(baudRate);
  cfsetospeed(&settings, speed);
  cfsetispeed(&settings, speed);

  // Every other control bit (HUPCL among them) stays as it was.
  settings.c_cflag &= ~CSIZE;
  settings.c_cflag |= characterSize(dataBits, parity);
  settings.c_cflag &= ~(PARENB | PARODD);
  settings.c_cflag |= CLOCAL | CREAD | parityFlags(parity);
  if (stopBits == 2)
    settings.c_cflag |= CSTOPB;
  else
    settings.c_cflag &= ~CSTOPB;
  settings.c_cflag &= ~CRTSCTS;

  settings.c_lflag = 0; // no canonical input, echo or signal characters
  settings.c_oflag = 0;
  settings.c_cc[VTIME] = 1;
  settings.c_cc[VMIN] = 1;
  settings.c_iflag = softwareFlow ? IGNBRK | IXON | IXOFF : IGNBRK;
  return settings;
}

CommSerial::CommSerial()
    : fd(-1), savedSettings(), baudRate(115200), dataBits(8), stopBits(1), parity(0), signalFd(-1),
      stopSignal(0) {}

CommSerial::~CommSerial() {
  // A device that is gone takes no settings back; it is let go all the same.
  if (fd != -1 && closeSerial() == -1) {
    flock(fd, LOCK_UN);
    close(fd);
  }
  if (signalFd != -1) close(signalFd);
}

int CommSerial::openSerial(const char* device, int baudRate, int dataBits, int parity,
                           int stopBits) {
  this->baudRate = baudRate;
  this->dataBits = dataBits;
  this->parity = parity;
  this->stopBits = stopBits;
  this->device = device;
  openErrno = 0;

  // Without a controlling terminal the port would become it, and a hang-up of the line a
  // SIGHUP instead of a failed read.
  fd = open(device, O_RDWR | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    openErrno = errno;
    fd = -1;
    return -1;
  }
  if (isOwnTerminal(fd)) {
    showName(stderr, device);
    fputs(": this is the terminal quorbel runs in, not a serial adapter\n", stderr);
    close(fd);
    fd = -1;
    return -3;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    showName(stderr, device);
    fputs(" is already being used\n", stderr);
    close(fd); // nothing was read, so nothing may be written back
    fd = -1;
    return -10;
  }
  tcflush(fd, TCIOFLUSH);
  // The descriptor stays non-blocking: a write that blocked would hold the stop signals off,
  // which are read from the signal descriptor only, for as long as the board takes nothing.
  if (tcgetattr(fd, &savedSettings) == -1) {
    openErrno = errno;
    flock(fd, LOCK_UN);
    close(fd);
    fd = -1;
    return -2;
  }
  setNewSettings(baudRate, dataBits, parity, stopBits, false, false);
  return 1;
}

int CommSerial::setNewSettings(int baudRate, int dataBits, int parity, int stopBits,
                               bool softwareFlow, bool hardwareFlow) {
  termios settings;
  if (tcgetattr(fd, &settings) != 0) {
    reportTcgetattr();
    memset(&settings, 0, sizeof settings);
  }
  settings = rawModeSettings(settings, baudRate, dataBits, parity, stopBits, softwareFlow);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) reportTcsetattr();

  setRTS(0); // the board must not sit in reset while the port is open

  // Hardware flow control goes on only once RTS has been released by hand.
  if (tcgetattr(fd, &settings) != 0) reportTcgetattr();
  if (hardwareFlow)
    settings.c_cflag |= CRTSCTS;
  else
    settings.c_cflag &= ~CRTSCTS;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) reportTcsetattr();
  return 0;
}

int CommSerial::closeSerial() {
  // Bytes that a board which stopped reading never took would keep close() waiting for them.
  tcflush(fd, TCOFLUSH);
  if (tcsetattr(fd, TCSANOW, &savedSettings) == -1) return -1;
  flock(fd, LOCK_UN);
  const int result = close(fd);
  if (result != -1) fd = -1;
  return result;
}

int CommSerial::serialTx(const uint8_t* data, int length, int report) {
  size_t count = 0;
  const Wait sent =
      length < 0 ? Wait::kFailed : writeAll(data, static_cast<size_t>(length), &count);
  if (sent == Wait::kReady) return 0;
  if (sent == Wait::kFailed && report != 0) reportError("Tx Error\n");
  return 1;
}

size_t CommSerial::serialTxCounted(const uint8_t* data, size_t length) {
  size_t count = 0;
  const Wait sent = writeAll(data, length, &count);
  const size_t unsent = length - count;
  if (sent == Wait::kFailed)
    for (size_t i = 0; i < unsent; ++i)
      reportError("Tx Error\n");
  return unsent;
}

int CommSerial::serialRxByte(uint8_t* byte, int report) {
  if (receivedNext == receivedEnd) {
    const Wait wait = fillReceived();
    if (wait != Wait::kReady) {
      if (wait != Wait::kStopped && report != 0) reportError("Rx Error\n");
      return 1;
    }
  }
  *byte = received[receivedNext++];
  if (expected > 0) --expected;
  heardInWholeWait = true;
  return 0;
}

CommSerial::Wait CommSerial::fillReceived() {
  receivedNext = receivedEnd = 0;
  awaitExpected();
  // Watched or limited, the read waits first, so that a stop signal comes before bytes that
  // keep arriving and the limit counts from here.
  const bool watched = signalFd != -1 || silenceLimitSeconds != 0;
  Wait wait = watched ? waitWithinLimit(POLLIN, "received") : Wait::kReady;
  while (wait == Wait::kReady) {
    const ssize_t count = read(fd, received, sizeof received);
    if (count > 0) {
      receivedEnd = static_cast<size_t>(count);
      return Wait::kReady;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count == 0 || errno != EAGAIN) break;
    wait = waitWithinLimit(POLLIN, "received");
  }
  return wait == Wait::kStopped ? Wait::kStopped : Wait::kFailed;
}

void CommSerial::awaitExpected() {
  // Only after the first piece: a reply is awaited as any read is until it starts, and one
  // that came whole at once is not waited for at all.
  if (!expectedStarted) {
    expectedStarted = true;
    return;
  }
  if (expected <= kExpectedSlack) return;
  const int64_t bits = static_cast<int64_t>(expected - kExpectedSlack) * kBitsPerByte;
  const int milliseconds = static_cast<int>(bits * 1000 / (baudRate > 0 ? baudRate : 115200));
  if (milliseconds <= 0 || stopSignal != 0) return;
  pollfd watched{signalFd, POLLIN, 0}; // poll skips a -1
  if (poll(&watched, 1, milliseconds) > 0) takeSignal();
}

void CommSerial::reportError(const char* message) {
  fputs(message, stderr);
  reported = true;
}

// A write the line takes at once goes without a poll: a stop signal is still seen by the next
// wait, a write's or the reply's.
CommSerial::Wait CommSerial::writeAll(const uint8_t* data, size_t length, size_t* sent) {
  *sent = 0;
  if (stopSignal != 0 || silenceExpired) return Wait::kStopped;
  writeDeadline = kNoDeadline;
  rechecked = false;
  while (length > 0) {
    const ssize_t written = write(fd, data, length);
    if (written > 0) {
      rechecked = false;
      writeDeadline = kNoDeadline; // the line took bytes: the silence limit counts afresh
      data += written;
      *sent += static_cast<size_t>(written);
      length -= static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written == 0 || errno != EAGAIN) return Wait::kFailed;
    const Wait wait = waitWithinLimit(POLLOUT, "could be sent");
    if (wait != Wait::kReady) return wait;
  }
  return Wait::kReady;
}

int CommSerial::getRTS() {
  int status = 0;
  ioctl(fd, TIOCMGET, &status);
  return status & TIOCM_RTS;
}

void CommSerial::setRTS(int level) {
  int status = 0;
  // Without the other lines' state (a pseudo-terminal has none) writing it back would clear them.
  if (ioctl(fd, TIOCMGET, &status) != 0) return;
  if (level == 1)
    status |= TIOCM_RTS;
  else
    status &= ~TIOCM_RTS;
  ioctl(fd, TIOCMSET, &status);
}

int CommSerial::stopOnSignals() {
  if (signalFd != -1) return 0;
  // Every signal from outside that would end the run without the port given back or a read's
  // temporary file removed. The program's own faults are left to the default action (and the
  // replacement's handler): after one, nothing here is safe.
  const sigset_t signals = signalsFromOutside();
  sigset_t previous;
  if (sigprocmask(SIG_BLOCK, &signals, &previous) != 0) return -1;
  signalFd = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd == -1) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return -1;
  }
  return 0;
}

int CommSerial::signalCaught() {
  if (stopSignal == 0 && signalFd != -1) takeSignal();
  return stopSignal;
}

bool CommSerial::takeSignal() {
  signalfd_siginfo info;
  if (read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return false;
  stopSignal = static_cast<int>(info.ssi_signo);
  return true;
}

CommSerial::Wait CommSerial::waitForDevice(short events, int64_t deadline) {
  if (stopSignal != 0) return Wait::kStopped;
  if (fd == -1) return Wait::kReady; // the transfer meets the failure and reports it
  const bool limited = deadline != kNoDeadline;
  pollfd watched[2] = {{fd, events, 0}, {signalFd, POLLIN, 0}}; // poll skips a -1
  for (;;) {
    int timeout = -1;
    if (limited) {
      const int64_t left = deadline - monotonicMilliseconds();
      if (left <= 0) return Wait::kStopped;
      timeout = static_cast<int>(left);
    }
    // A pseudo-terminal can make room just after refusing a write, and wake no writer: the
    // write is tried once more after a while before the wait goes on without one.
    const bool recheck =
        events == POLLOUT && !rechecked && (timeout < 0 || timeout > kWriteRecheckMs);
    if (recheck) timeout = kWriteRecheckMs;
    const int ready = poll(watched, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Wait::kFailed;
    }
    if (ready == 0 && recheck) {
      rechecked = true;
      return Wait::kReady;
    }
    if ((watched[1].revents & POLLIN) != 0 && takeSignal()) return Wait::kStopped;
    if (watched[0].revents != 0) return Wait::kReady;
  }
}

void CommSerial::beginWholeWait(const char* what) {
  if (silenceLimitSeconds == 0) return;
  wholeDeadline = monotonicMilliseconds() + int64_t{silenceLimitSeconds} * 1000;
  awaited = what;
  heardInWholeWait = false;
}

CommSerial::Wait CommSerial::waitWithinLimit(short events, const char* done) {
  if (silenceLimitSeconds == 0) return waitForDevice(events, kNoDeadline);
  if (silenceExpired) return Wait::kStopped;
  // The clock starts afresh for every byte: a slow but steady board is never cut off, but
  // within a whole wait no byte may put its end off.
  int64_t deadline = monotonicMilliseconds() + int64_t{silenceLimitSeconds} * 1000;
  if (wholeDeadline != kNoDeadline && wholeDeadline < deadline) deadline = wholeDeadline;
  // A write tried again after a recheck keeps the limit of its first wait.
  if (events == POLLOUT) {
    if (writeDeadline == kNoDeadline)
      writeDeadline = deadline;
    else
      deadline = writeDeadline;
  }
  const Wait wait = waitForDevice(events, deadline);
  if (wait != Wait::kStopped || stopSignal != 0) return wait;
  silenceExpired = true;
  reported = true;
  // On a terminal the note would otherwise run on from the prompt or the progress bar.
  if (isatty(STDERR_FILENO)) fputs("\n", stderr);
  showName(stderr, device);
  const char* unit = silenceLimitSeconds == 1 ? "" : "s";
  if (wholeDeadline != kNoDeadline && heardInWholeWait)
    fprintf(stderr, ": no %s within %d second%s (the limit set by -t)\n", awaited,
            silenceLimitSeconds, unit);
  else
    fprintf(stderr, ": nothing %s for %d second%s (the limit set by -t)\n", done,
            silenceLimitSeconds, unit);
  return Wait::kStopped;
}
