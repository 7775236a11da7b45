// One Linux serial device, locked for exclusive use, in raw mode; its settings are restored
// when it is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <termios.h>

// `current` switched to raw mode at the speed (B115200 for one missing from the table) and
// character format asked for, without hardware flow control: what setNewSettings applies.
termios rawModeSettings(termios current, int baudRate, int dataBits, int parity, int stopBits,
                        bool softwareFlow);

class CommSerial {
public:
  CommSerial();
  ~CommSerial();
  CommSerial(const CommSerial&) = delete;
  CommSerial& operator=(const CommSerial&) = delete;

  // 1 opened and configured; -1 cannot open; -10 locked by another process; -2 settings
  // unreadable; -3 the terminal the program runs in (its controlling terminal, or that of a
  // standard descriptor), refused with a message. After -10, -2 and -3 the device is closed
  // again, its settings untouched. The descriptor does not block: a write that cannot go
  // waits in the same poll as a read.
  int openSerial(const char* device, int baudRate, int dataBits, int parity, int stopBits);
  // Always 0; a step that fails is reported on stderr and the others still run.
  int setNewSettings(int baudRate, int dataBits, int parity, int stopBits, bool softwareFlow,
                     bool hardwareFlow);
  // -1 when the saved settings cannot be written back (the port stays open), else close()'s.
  int closeSerial();

  // 0 when every byte went out, else 1. A write goes at once while the line takes it, and
  // waits only when it cannot go, as a read waits.
  int serialTx(const uint8_t* data, int length, int report);
  // The bytes of `data` that did not go out, 0 when all did; after a failed write, one "Tx
  // Error" line for each of them, as a write byte by byte would give.
  size_t serialTxCounted(const uint8_t* data, size_t length);
  // 0 when one byte was read; waits for it without limit, or up to the silence limit. The
  // bytes that have arrived are read together, and handed out from the port's buffer.
  int serialRxByte(uint8_t* byte, int report);
  // The next `count` bytes are due (0: none known): while fewer have come, a read that takes
  // part of them waits the time the rest take at the line's speed before it looks again, so
  // that a long reply is read in a few pieces rather than in one for each that arrives.
  void expectBytes(size_t count) {
    expected = count;
    expectedStarted = false;
  }
  // Forgets the bytes read from the line and not yet handed out: the rest of a refused reply.
  void discardReceived() { receivedNext = receivedEnd = 0; }

  // From now on a read that waits `seconds` without a byte, or a write that waits as long
  // without the line taking one, fails after one line on stderr naming the port and the limit,
  // and so does every transfer after it; 0: no limit.
  void setSilenceLimit(int seconds) { silenceLimitSeconds = seconds; }
  int silenceLimit() const { return silenceLimitSeconds; }
  // With a silence limit, the reads from now until endWholeWait() wait no longer than it all
  // together: a line that keeps talking without `awaited` ever coming (a board running its
  // application) is given up as a silent one is, after one line on stderr that says that no
  // `awaited` came. A line that said nothing gets the note of the silence limit.
  void beginWholeWait(const char* awaited);
  void endWholeWait() { wholeDeadline = kNoDeadline; }
  // True once a transfer wrote a line on stderr (an error, the note of the silence limit).
  bool hasReported() const { return reported; }
  // The errno of the step that failed in the last openSerial (0 when the lock was held or the
  // device is the program's own terminal, which have their own messages).
  int openError() const { return openErrno; }

  int fileDescriptor() const { return fd; }
  // The signal descriptor of stopOnSignals(), -1 without one; a child process inherits it and
  // reads its own signals from it.
  int signalDescriptor() const { return signalFd; }
  // TIOCM_RTS while RTS is asserted, else 0.
  int getRTS();
  // 1 asserts RTS, anything else releases it.
  void setRTS(int level);

  // Makes every signal that would otherwise end the process from outside (SIGINT, SIGTERM,
  // SIGHUP, SIGQUIT, SIGUSR1 and the others whose default action ends it, but for the
  // program's own faults) end every wait of the port: they are blocked for the process and
  // taken from a signal descriptor, so none can slip in between a check and a read. From then on
  // every transfer fails, quietly. 0, or -1 when they cannot be watched (they are then left as they
  // were).
  int stopOnSignals();
  // The signal that stopped the port, or one waiting now; 0 when none.
  int signalCaught();

private:
  static constexpr int64_t kNoDeadline = -1;
  static constexpr int kWriteRecheckMs = 50;
  enum class Wait {
    kReady,   // the device is ready, or failed: the transfer meets it
    kStopped, // a stop signal, or the silence limit after its note; the transfer fails quietly
    kFailed,  // the wait itself failed
  };
  // Waits until the device is ready for `events`, at most until `deadline` (monotonic
  // milliseconds); kStopped when a signal stops the wait or the deadline passes.
  Wait waitForDevice(short events, int64_t deadline);
  bool takeSignal();
  // Waits for the device, at most for the silence limit; past it, the note saying that nothing
  // was `done` ("received", "could be sent").
  Wait waitWithinLimit(short events, const char* done);
  void reportError(const char* message);
  // Every byte, waiting whenever the line takes none; the bytes that went out in `sent`.
  Wait writeAll(const uint8_t* data, size_t length, size_t* sent);
  // Reads whatever has arrived into the buffer, at least one byte (kReady), or none.
  Wait fillReceived();
  // After a read that left part of the expected bytes to come: the time they take on the
  // line, watching only for a stop signal.
  void awaitExpected();

  int fd;
  termios savedSettings;
  int baudRate;
  int dataBits;
  int stopBits;
  int parity;
  int signalFd;            // -1 unless stopOnSignals() succeeded
  int stopSignal;          // the signal that stopped the port, 0 while none did
  const char* device = ""; // the path that openSerial was given, for messages
  int openErrno = 0;
  int silenceLimitSeconds = 0; // 0: reads wait without limit
  bool silenceExpired = false;
  bool reported = false;
  int64_t wholeDeadline = kNoDeadline; // monotonic milliseconds; kNoDeadline outside a whole wait
  int64_t writeDeadline = kNoDeadline; // the silence limit of a write the line takes nothing of
  bool rechecked = false;              // a refused write was tried once more, and refused again
  const char* awaited = "";
  bool heardInWholeWait = false;
  // A block's reply at most: what one read takes from the line.
  uint8_t received[1024];
  size_t receivedNext = 0;
  size_t receivedEnd = 0;
  size_t expected = 0;                         // bytes still due, from expectBytes
  bool expectedStarted = false;                // a piece of them was read
  static constexpr size_t kExpectedSlack = 16; // woken this many bytes' time before the last
  static constexpr int64_t kBitsPerByte = 10;  // a start bit, 8 data bits, a stop bit
};
