// The board's end of the serial line: the master side of a pseudo-terminal, with an
// optional byte rate in both directions and a pause before every reply.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSlavePathSize = 128;
constexpr size_t kTxQueueSize = 16384; // several framed replies of the largest block

int64_t monotonicNanoseconds();

class Line {
public:
  ~Line();

  // Opens the pair and puts the slave's settings to raw, so that nothing the board sends
  // is echoed back before a programmer has configured the port. False on failure.
  bool open();
  void hangUp();
  bool isOpen() const { return master >= 0; }
  int fd() const { return master; }
  const char* slavePath() const { return path; }

  // True while a program has the slave open.
  bool slaveIsOpen() const;

  // 0: unlimited. The rate applies to both directions; the turnaround delays each reply.
  void throttle(uint32_t bytesPerSecond, uint32_t turnaroundMicroseconds);

  // Reads what is waiting; `arrivals` receives, for each byte, the time at which it would
  // have arrived over a line of the configured rate. Returns the count, 0 when none, -1
  // when the slave side is gone.
  int receive(uint8_t* bytes, int64_t* arrivals, size_t capacity);

  // Queues bytes to go out no earlier than `notBefore` (and after what is queued already).
  // False when the queue has no room for them.
  bool send(const uint8_t* bytes, size_t length, int64_t notBefore);
  // Queues a reply to a request whose last byte arrived at `requestEnd`.
  bool reply(const uint8_t* bytes, size_t length, int64_t requestEnd);

  // Writes the bytes that are due; returns the time at which to call it again, or -1 when
  // nothing is queued.
  int64_t flush(int64_t now);
  bool idle() const { return queued == 0; }
  void discard() { queued = head = 0; }

private:
  int master = -1;
  char path[kSlavePathSize] = {};
  int64_t byteTime = 0;   // nanoseconds per byte; 0 unlimited
  int64_t turnaround = 0; // nanoseconds before each reply
  int64_t rxFree = 0;     // when the line towards the board is next free
  int64_t txFree = 0;     // when the line towards the programmer is next free
  uint8_t queue[kTxQueueSize] = {};
  size_t head = 0;   // first byte not yet written
  size_t queued = 0; // bytes from head on
};
