// The tests' side of the simulated board: the program started on its own, its terminal
// opened in raw mode, packets framed and unframed by the tests themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testsupport.h"

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text);
Bytes hexBytes(const std::string& hex); // "55 55 06" -> {0x55, 0x55, 0x06}

// The programmer's framing, written here independently of the board's.
Bytes framePacket(const Bytes& payload);

// What the programmer's receiver makes of the bytes of one reply: the stored bytes
// (checksum included) in `stored` and their count, or -2 (bad checksum, end byte before any
// start byte), -1 when the bytes ran out before an end byte.
int unframePacket(const Bytes& wire, Bytes* stored);

// The request's 8-byte header: command, 0, word count, address.
Bytes header(uint8_t command, uint16_t words, uint32_t address);

class SimBoard {
public:
  // Starts talvorin-sim with `args` and reads the terminal's path from its first line.
  explicit SimBoard(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  ~SimBoard();
  SimBoard(const SimBoard&) = delete;
  SimBoard& operator=(const SimBoard&) = delete;

  const std::string& path() const { return slave; }
  const std::string& firstLine() const { return line; }

  void openPort(); // raw, as the programmer leaves it
  void closePort();
  bool portOpen() const { return fd >= 0; }

  void send(const Bytes& bytes);
  // What has arrived and waits to be read, without waiting for more.
  Bytes pending();
  // Reads until `done` says so or `ms` pass; returns what arrived.
  Bytes readUntil(const std::function<bool(const Bytes&)>& done, int ms = 10000);
  // Reads one reply: up to an end byte after a start byte, or a lone end byte.
  Bytes readReply(int ms = 10000);
  // True when the board hung up (reading gives end of file or EIO) within `ms`.
  bool hungUp(int ms = 10000);

  // Waits for `greeting` and answers it; false when it did not come. The repeats that crossed
  // the answer come before the next reply.
  bool greet(const std::string& greeting = "#ZN48BL V1.3$", int ms = 10000);
  // Sends a framed request, returns the framed reply (without the repeats of the greeting in
  // front of it).
  Bytes exchange(const Bytes& payload, int ms = 10000);
  // Sends a framed request, returns the reply as the programmer stores it (-2 etc. in result).
  int request(const Bytes& payload, Bytes* stored, int ms = 10000);

  // Sends `signal` and waits for the exit status (128 + signal when killed); -1 when it was
  // still running after 20 seconds and had to be killed.
  int stop(int signal = 15);
  // Waits at most `ms` for the board to end by itself; -1 when it did not.
  int waitExit(int ms = 10000);
  std::string errors(); // its standard error so far

  // How often the board has blocked, for waitIdle.
  long switches() const { return voluntarySwitches(program.pid()); }
  // True once the board has blocked more than `switches` times and waits for input alone:
  // it has dealt with what it was sent and plans no greeting, no byte and no hang-up.
  bool waitIdle(long switches = -1) const { return waitUntilIdle(program.pid(), switches); }
  // True once the board has blocked more than `switches` times.
  bool waitBlockedAgain(long switches) const {
    return waitUntilBlockedAgain(program.pid(), switches);
  }

private:
  BackgroundProgram program;
  int fd = -1;
  std::string line;
  std::string slave;
  std::string greeted; // the greeting answered last
};

// Intel HEX read by the tests: the bytes by physical address.
std::map<uint32_t, uint8_t> hexImage(const std::string& hexText);
