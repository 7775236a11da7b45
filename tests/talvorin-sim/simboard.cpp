// The tests' side of the simulated board: the program, its terminal, framed packets.
#include "simboard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr uint8_t kStart = 0x55;
constexpr uint8_t kEscape = 0x05;
constexpr uint8_t kEnd = 0x04;

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool replyComplete(const Bytes& bytes) {
  bool started = false;
  for (size_t i = 0; i < bytes.size(); i++) {
    if (bytes[i] == kEscape && started) {
      i++;
    } else if (bytes[i] == kStart) {
      started = true;
    } else if (bytes[i] == kEnd) {
      return true;
    }
  }
  return false;
}

} // namespace

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

Bytes hexBytes(const std::string& hex) {
  Bytes bytes;
  std::istringstream in(hex);
  std::string byte;
  while (in >> byte)
    bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return bytes;
}

Bytes framePacket(const Bytes& payload) {
  Bytes wire(4, kStart);
  uint8_t sum = 0;
  auto put = [&wire](uint8_t byte) {
    if (byte == kStart || byte == kEscape || byte == kEnd) wire.push_back(kEscape);
    wire.push_back(byte);
  };
  for (uint8_t byte : payload) {
    put(byte);
    sum = static_cast<uint8_t>(sum + byte);
  }
  put(static_cast<uint8_t>(-sum));
  wire.push_back(kEnd);
  return wire;
}

int unframePacket(const Bytes& wire, Bytes* stored) {
  stored->clear();
  bool started = false;
  uint8_t sum = 0;
  for (size_t i = 0; i < wire.size(); i++) {
    uint8_t byte = wire[i];
    if (byte == kEscape) {
      if (!started) continue;
      if (++i == wire.size()) return -1;
      byte = wire[i];
    } else if (byte == kStart) {
      started = true;
      sum = 0;
      stored->clear();
      continue;
    } else if (byte == kEnd) {
      if (!started || sum != 0) return -2;
      return static_cast<int>(stored->size());
    } else if (!started) {
      continue;
    }
    stored->push_back(byte);
    sum = static_cast<uint8_t>(sum + byte);
  }
  return -1;
}

Bytes header(uint8_t command, uint16_t words, uint32_t address) {
  return {command,
          0,
          static_cast<uint8_t>(words),
          static_cast<uint8_t>(words >> 8),
          static_cast<uint8_t>(address),
          static_cast<uint8_t>(address >> 8),
          static_cast<uint8_t>(address >> 16),
          static_cast<uint8_t>(address >> 24)};
}

namespace {

std::vector<std::string> simArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv{SIM_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

} // namespace

SimBoard::SimBoard(const std::vector<std::string>& args, const std::vector<std::string>& env)
    : program(simArgv(args), Sink::pipe(), Sink::pipe(), env), line(program.readOutputLine()),
      slave(line) {}

SimBoard::~SimBoard() {
  closePort();
}

void SimBoard::openPort() {
  fd = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error("cannot open " + slave);
  termios settings;
  tcgetattr(fd, &settings);
  cfmakeraw(&settings);
  tcsetattr(fd, TCSANOW, &settings);
}

void SimBoard::closePort() {
  if (fd >= 0) close(fd);
  fd = -1;
}

void SimBoard::send(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error("write to the board failed");
    } else {
      pollfd entry{fd, POLLOUT, 0};
      poll(&entry, 1, 100);
    }
  }
}

Bytes SimBoard::pending() {
  Bytes got;
  for (;;) {
    const Bytes more = readUntil([](const Bytes&) { return false; }, 0);
    if (more.empty()) return got;
    got.insert(got.end(), more.begin(), more.end());
  }
}

Bytes SimBoard::readUntil(const std::function<bool(const Bytes&)>& done, int ms) {
  Bytes got;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!done(got)) {
    pollfd entry{fd, POLLIN, 0};
    const int left = remainingMs(deadline);
    if (poll(&entry, 1, left) <= 0) break;
    uint8_t buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && errno == EAGAIN) continue;
      break; // hung up
    }
    got.insert(got.end(), buffer, buffer + n);
    if (left == 0) break;
  }
  return got;
}

Bytes SimBoard::readReply(int ms) {
  return readUntil(replyComplete, ms);
}

bool SimBoard::hungUp(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, remainingMs(deadline)) <= 0) return false;
    uint8_t buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno == EIO)) return true;
  }
}

bool SimBoard::greet(const std::string& greeting, int ms) {
  const Bytes got = readUntil(
      [&greeting](const Bytes& bytes) {
        return std::string(bytes.begin(), bytes.end()).find(greeting) != std::string::npos;
      },
      ms);
  if (std::string(got.begin(), got.end()).find(greeting) == std::string::npos) return false;
  send(bytesOf(greeting));
  greeted = greeting;
  return true;
}

Bytes SimBoard::exchange(const Bytes& payload, int ms) {
  send(framePacket(payload));
  Bytes reply = readReply(ms);
  const Bytes repeat = bytesOf(greeted);
  while (!repeat.empty() && reply.size() > repeat.size() &&
         std::equal(repeat.begin(), repeat.end(), reply.begin()))
    reply.erase(reply.begin(), reply.begin() + static_cast<long>(repeat.size()));
  return reply;
}

int SimBoard::request(const Bytes& payload, Bytes* stored, int ms) {
  return unframePacket(exchange(payload, ms), stored);
}

int SimBoard::stop(int signal) {
  return program.stop(signal);
}

int SimBoard::waitExit(int ms) {
  return program.wait(ms);
}

std::string SimBoard::errors() {
  return program.errorsSoFar();
}

std::map<uint32_t, uint8_t> hexImage(const std::string& hexText) {
  std::map<uint32_t, uint8_t> image;
  std::istringstream in(hexText);
  std::string record;
  uint32_t upper = 0;
  while (std::getline(in, record)) {
    if (record.size() < 11 || record[0] != ':') continue;
    const uint32_t count = std::stoul(record.substr(1, 2), nullptr, 16);
    const uint32_t offset = std::stoul(record.substr(3, 4), nullptr, 16);
    const uint32_t type = std::stoul(record.substr(7, 2), nullptr, 16);
    if (type == 1) break;
    if (type == 4) upper = std::stoul(record.substr(9, 4), nullptr, 16);
    if (type != 0) continue;
    for (uint32_t i = 0; i < count; i++)
      image[((upper << 16) + offset + i) & 0x1FFFFFFF] =
          static_cast<uint8_t>(std::stoul(record.substr(9 + 2 * i, 2), nullptr, 16));
  }
  return image;
}
