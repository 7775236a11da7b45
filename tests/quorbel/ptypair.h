// A pseudo-terminal pair standing in for the USB serial adapter: the programmer opens the
// slave by its path, the test plays the board on the master.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

class PtyPair {
public:
  PtyPair() {
    // Close-on-exec: a program started by the test must not hold the board's end open.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << strerror(errno);
      return;
    }
    path_ = ptsname(master_);
  }
  ~PtyPair() { hangUp(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& path() const { return path_; }
  int master() const { return master_; }

  // Bytes for the programmer to read.
  void send(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What the programmer has written: waits up to a second for `expected` bytes, then takes
  // whatever else is already there. With nothing expected, waits a little for strays.
  std::string received(size_t expected = 0) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
      const bool more = bytes.size() < expected && std::chrono::steady_clock::now() < deadline;
      const int wait = more ? 20 : expected == 0 ? 50 : 0;
      pollfd watched{master_, POLLIN, 0};
      if (poll(&watched, 1, wait) <= 0) {
        if (more) continue;
        return bytes;
      }
      char chunk[4096];
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) return bytes;
      bytes.append(chunk, static_cast<size_t>(n));
    }
  }

  // The adapter unplugged: the slave's reads and writes fail from now on.
  void hangUp() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

private:
  int master_ = -1;
  std::string path_;
};

// Waits up to ten seconds until `count` bytes wait to be read on `fd` (the programmer's end):
// what the test sent has crossed the pseudo-terminal. False when they never did.
inline bool waitUntilReadable(int fd, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int waiting = 0;
    if (ioctl(fd, FIONREAD, &waiting) != 0) return false;
    if (static_cast<size_t>(waiting) >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(1000);
  }
}

// Bytes written as hexadecimal pairs ("55 04"), for tables of wire bytes.
inline std::string bytesOf(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); ++i) {
    if (hex[i] == ' ') continue;
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    ++i;
  }
  return bytes;
}

inline std::string hexOf(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char byte : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}
