// The board's end of the line: a pseudo-terminal's master side, its byte rate and pause.
#include "line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr int64_t kWriteGranularity = 1000000; // throttled bytes leave in 1 ms chunks

int64_t later(int64_t a, int64_t b) {
  return a > b ? a : b;
}

bool makeSlaveRaw(const char* path) {
  const int slave = ::open(path, O_RDWR | O_NOCTTY);
  if (slave < 0) return false;
  termios settings;
  bool done = tcgetattr(slave, &settings) == 0;
  if (done) {
    settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag = (settings.c_cflag & ~(CSIZE | PARENB)) | CS8;
    done = tcsetattr(slave, TCSANOW, &settings) == 0;
  }
  close(slave);
  return done;
}

} // namespace

int64_t monotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * kNanosecondsPerSecond + now.tv_nsec;
}

Line::~Line() {
  hangUp();
}

bool Line::open() {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0) return false;
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, path, sizeof path) != 0 ||
      !makeSlaveRaw(path)) {
    hangUp();
    return false;
  }
  return true;
}

void Line::hangUp() {
  if (master >= 0) close(master);
  master = -1;
}

bool Line::slaveIsOpen() const {
  // The master reports a hang-up while no program holds the slave.
  pollfd entry = {master, POLLIN, 0};
  return poll(&entry, 1, 0) >= 0 && (entry.revents & POLLHUP) == 0;
}

void Line::throttle(uint32_t bytesPerSecond, uint32_t turnaroundMicroseconds) {
  byteTime = bytesPerSecond == 0 ? 0 : kNanosecondsPerSecond / bytesPerSecond;
  turnaround = static_cast<int64_t>(turnaroundMicroseconds) * 1000;
}

int Line::receive(uint8_t* bytes, int64_t* arrivals, size_t capacity) {
  const ssize_t count = read(master, bytes, capacity);
  if (count < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
  if (count == 0) return -1;
  const int64_t now = monotonicNanoseconds();
  rxFree = later(rxFree, now);
  for (ssize_t i = 0; i < count; i++) {
    rxFree += byteTime;
    arrivals[i] = rxFree;
  }
  return static_cast<int>(count);
}

bool Line::send(const uint8_t* bytes, size_t length, int64_t notBefore) {
  if (queued == 0) {
    head = 0;
    txFree = later(txFree, notBefore);
  }
  if (head + queued + length > sizeof queue) {
    memmove(queue, queue + head, queued);
    head = 0;
  }
  if (queued + length > sizeof queue) return false;
  memcpy(queue + head + queued, bytes, length);
  queued += length;
  return true;
}

bool Line::reply(const uint8_t* bytes, size_t length, int64_t requestEnd) {
  return send(bytes, length, requestEnd + turnaround);
}

int64_t Line::flush(int64_t now) {
  if (queued == 0) return -1;
  size_t due = queued;
  if (byteTime != 0) {
    const int64_t fit = (now - txFree) / byteTime; // bytes whose last bit is on the wire by now
    if (fit <= 0)
      due = 0; // the line is not free yet: a turnaround, or bytes still going out
    else if (fit < static_cast<int64_t>(queued))
      due = static_cast<size_t>(fit);
  }
  if (due > 0) {
    const ssize_t written = write(master, queue + head, due);
    if (written > 0) {
      head += static_cast<size_t>(written);
      queued -= static_cast<size_t>(written);
      txFree += byteTime * written;
    }
    if (written < static_cast<ssize_t>(due)) return now + kWriteGranularity; // the pty is full
  }
  if (queued == 0) return -1;
  if (byteTime == 0) return now;
  const int64_t next = txFree + byteTime;
  const int64_t last = txFree + byteTime * static_cast<int64_t>(queued);
  const int64_t chunk = later(next, now + kWriteGranularity);
  return chunk < last ? chunk : last;
}
