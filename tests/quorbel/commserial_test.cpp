// The serial port on a real pseudo-terminal: raw mode, timing, flow control and speed as the
// device reports them back, the settings given back at closing, the exclusive lock, the
// transfers and their failures, and the signals that end a wait.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "commserial.h"
#include "fastclock.h"
#include "modemlines.h"
#include "monotonic.h"
#include "ptypair.h"
#include "quorbelrun.h"
#include "testsupport.h"

namespace {

// The device's settings through a descriptor of the test's own.
termios settingsOf(const std::string& path) {
  termios settings{};
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(tcgetattr(fd, &settings), 0);
  close(fd);
  return settings;
}

void applySettings(const std::string& path, const termios& settings) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
  close(fd);
}

// Settings that raw mode must undo: a cooked line with flow control at 9600 baud.
termios cookedSettings(const std::string& path) {
  termios settings = settingsOf(path);
  settings.c_iflag |= ICRNL | IXON | IXOFF | ISTRIP;
  settings.c_oflag |= OPOST | ONLCR;
  settings.c_lflag |= ICANON | ECHO | ISIG;
  settings.c_cflag |= CRTSCTS | CSTOPB | PARODD | HUPCL;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 50;
  cfsetospeed(&settings, B9600);
  cfsetispeed(&settings, B9600);
  return settings;
}

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

int openDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr)
    ++count;
  closedir(dir);
  return count;
}

TEST(CommSerialOpen, SwitchesTheDeviceToRawModeWithoutFlowControl) {
  PtyPair pty;
  applySettings(pty.path(), cookedSettings(pty.path()));
  CommSerial port;
  ASSERT_EQ(port.openSerial(pty.path().c_str(), 115200, 8, 0, 1), 1);

  const termios settings = settingsOf(pty.path());
  EXPECT_EQ(settings.c_iflag, static_cast<tcflag_t>(IGNBRK)) << "no IXON/IXOFF, no CR/NL";
  EXPECT_EQ(settings.c_oflag, 0u);
  EXPECT_EQ(settings.c_lflag, 0u);
  EXPECT_EQ(settings.c_cc[VMIN], 1);
  EXPECT_EQ(settings.c_cc[VTIME], 1);
  EXPECT_EQ(settings.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_cflag & HUPCL, static_cast<tcflag_t>(HUPCL)) << "left as found";
  EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B115200));
  EXPECT_EQ(cfgetispeed(&settings), static_cast<speed_t>(B115200));
  EXPECT_NE(fcntl(port.fileDescriptor(), F_GETFL) & O_NONBLOCK, 0)
      << "transfers wait in a poll, which a stop signal ends, never in the call itself";
}

TEST(CommSerialOpen, ChoosesTheSpeedCodeFromItsTable) {
  struct Case {
    int requested;
    speed_t code;
  };
  const Case cases[] = {
      {600, B600},       {1200, B1200},     {2400, B2400},     {4800, B4800},
      {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
      {115200, B115200}, {230400, B230400}, {460800, B460800}, {576000, B576000},
      {921600, B921600}, {300, B115200},    {500000, B115200}, {0, B115200},
  };
  PtyPair pty;
  for (const Case& c : cases) {
    CommSerial port;
    ASSERT_EQ(port.openSerial(pty.path().c_str(), c.requested, 8, 0, 1), 1);
    const termios settings = settingsOf(pty.path());
    EXPECT_EQ(cfgetospeed(&settings), c.code) << c.requested;
    EXPECT_EQ(cfgetispeed(&settings), c.code) << c.requested;
  }
}

// A pseudo-terminal always reads back CS8 without PARENB, so the character format is checked on
// the settings before they are applied.
TEST(RawModeSettings, SetsTheCharacterFormatAskedFor) {
  struct Case {
    int dataBits, parity, stopBits;
    tcflag_t expected; // CSIZE, PARENB, PARODD, CSTOPB
  };
  const Case cases[] = {
      {8, 0, 1, CS8},
      {7, 1, 1, CS7 | PARENB | PARODD},
      {7, 2, 2, CS7 | PARENB | CSTOPB},
      {7, 3, 1, CS8}, // no parity, 8-bit characters
      {7, 4, 1, CS8},
      {8, 3, 1, CS8},
      {6, 0, 1, CS6},
      {5, 2, 1, CS5 | PARENB},
      {9, 0, 1, CS8},  // any other size is 8 bits
      {8, 5, 1, CS8},  // any other parity code is none
      {8, 0, 3, CS8},  // only 2 means two stop bits
      {8, -1, 0, CS8}, // nonsense is tolerated
  };
  termios start{};
  start.c_cflag = CS5 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
  for (const Case& c : cases) {
    const termios settings =
        rawModeSettings(start, 115200, c.dataBits, c.parity, c.stopBits, false);
    EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), c.expected)
        << c.dataBits << " bits, parity " << c.parity << ", " << c.stopBits << " stop bits";
    EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD | CRTSCTS | HUPCL),
              static_cast<tcflag_t>(CLOCAL | CREAD | HUPCL));
  }
}

TEST(RawModeSettings, AddsSoftwareFlowControlOnlyWhenAsked) {
  termios start{};
  start.c_iflag = ICRNL | INPCK | PARMRK | ISTRIP | IXANY;
  EXPECT_EQ(rawModeSettings(start, 115200, 8, 0, 1, false).c_iflag, static_cast<tcflag_t>(IGNBRK));
  EXPECT_EQ(rawModeSettings(start, 115200, 8, 0, 1, true).c_iflag,
            static_cast<tcflag_t>(IGNBRK | IXON | IXOFF));
}

TEST(CommSerialOpen, FailsQuietlyForAMissingDevice) {
  CommSerial port;
  testing::internal::CaptureStderr();
  EXPECT_EQ(port.openSerial("/dev/no-such-adapter", 115200, 8, 0, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(port.fileDescriptor(), -1);
}

TEST(CommSerialOpen, RefusesADeviceWithoutTerminalSettingsAndLetsItGo) {
  TempDir dir;
  const std::string path = dir.file("not-a-tty");
  writeFile(path, "data");
  const int before = openDescriptors();
  {
    CommSerial port;
    testing::internal::CaptureStderr();
    EXPECT_EQ(port.openSerial(path.c_str(), 115200, 8, 0, 1), -2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(port.fileDescriptor(), -1);
    EXPECT_EQ(openDescriptors(), before) << "the descriptor is closed at once";
    EXPECT_TRUE(lockIsFree(path));
  }
  EXPECT_EQ(readFile(path), "data");
}

TEST(CommSerialLock, RefusesASecondOpenerUntilTheFirstCloses) {
  PtyPair pty;
  CommSerial first;
  ASSERT_EQ(first.openSerial(pty.path().c_str(), 115200, 8, 0, 1), 1);
  pty.send("x");

  const int before = openDescriptors();
  CommSerial second;
  testing::internal::CaptureStderr();
  EXPECT_EQ(second.openSerial(pty.path().c_str(), 115200, 8, 0, 1), -10);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), pty.path() + " is already being used\n");
  EXPECT_EQ(second.fileDescriptor(), -1);
  EXPECT_EQ(openDescriptors(), before);

  uint8_t byte = 0;
  ASSERT_EQ(first.serialRxByte(&byte, 1), 0) << "the refused opener flushed nothing";
  EXPECT_EQ(byte, 'x');

  EXPECT_EQ(first.closeSerial(), 0);
  EXPECT_EQ(first.fileDescriptor(), -1);
  EXPECT_EQ(second.openSerial(pty.path().c_str(), 115200, 8, 0, 1), 1);
}

TEST(CommSerialLock, IsHeldFromOpeningToClosing) {
  PtyPair pty;
  CommSerial port;
  ASSERT_EQ(port.openSerial(pty.path().c_str(), 115200, 8, 0, 1), 1);
  EXPECT_FALSE(lockIsFree(pty.path()));
  EXPECT_EQ(port.closeSerial(), 0);
  EXPECT_TRUE(lockIsFree(pty.path()));
}

TEST(CommSerialClose, GivesBackTheSettingsFoundAtOpening) {
  PtyPair pty;
  const termios found = cookedSettings(pty.path());
  applySettings(pty.path(), found);
  {
    CommSerial port;
    ASSERT_EQ(port.openSerial(pty.path().c_str(), 57600, 7, 1, 2), 1);
    EXPECT_FALSE(sameSettings(settingsOf(pty.path()), found));
    EXPECT_EQ(port.closeSerial(), 0);
    EXPECT_TRUE(sameSettings(settingsOf(pty.path()), found));
    EXPECT_EQ(port.closeSerial(), -1) << "nothing left to close";
  }
  {
    CommSerial port;
    ASSERT_EQ(port.openSerial(pty.path().c_str(), 115200, 8, 0, 1), 1);
  }
  EXPECT_TRUE(sameSettings(settingsOf(pty.path()), found)) << "the destructor closes too";
  EXPECT_TRUE(lockIsFree(pty.path()));
}

TEST(CommSerialClose, KeepsThePortOpenWhenItsSettingsCannotBeWrittenBack) {
  PtyPair pty;
  int fd = -1;
  {
    CommSerial port;
    ASSERT_EQ(port.openSerial(pty.path().c_str(), 115200, 8, 0, 1), 1);
    fd = port.fileDescriptor();
    pty.hangUp();
    EXPECT_EQ(port.closeSerial(), -1);
    EXPECT_EQ(port.fileDescriptor(), fd);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "still open";
  }
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the destructor lets a vanished device go";
}

TEST(CommSerialTransfer, MovesBytesBothWays) {
  PtyPair pty;
  CommSerial port;
  ASSERT_EQ(port.openSerial(pty.path().c_str(), 115200, 8, 0, 1), 1);
  const uint8_t data[] = {0x55, 0x00, 0x0A, 0x0D, 0xFF};
  EXPECT_EQ(port.serialTx(data, 5, 1), 0);
  const uint8_t byte = 0x04;
  EXPECT_EQ(port.serialTxCounted(&byte, 1), 0u);
  EXPECT_EQ(pty.received(6), bytesOf("55 00 0A 0D FF 04")) << "no output processing";

  pty.send(bytesOf("0D 11 13 03 FF"));
  std::string read;
  for (int i = 0; i < 5; ++i) {
    uint8_t byte = 0;
    ASSERT_EQ(port.serialRxByte(&byte, 1), 0);
    read += static_cast<char>(byte);
  }
  EXPECT_EQ(read, bytesOf("0D 11 13 03 FF")) << "no CR/NL, flow-control or signal characters";
}

TEST(CommSerialTransfer, ReportsFailuresOnlyWhereAsked) {
  struct Case {
    const char* call;
    int (*run)(CommSerial&);
    const char* message;
  };
  static const uint8_t data[] = {1, 2, 3};
  const Case cases[] = {
      {"serialRxByte, report 1",
       [](CommSerial& p) {
         uint8_t b;
         return p.serialRxByte(&b, 1);
       },
       "Rx Error\n"},
      {"serialRxByte, report 0",
       [](CommSerial& p) {
         uint8_t b;
         return p.serialRxByte(&b, 0);
       },
       ""},
      {"serialTx, report 1", [](CommSerial& p) { return p.serialTx(data, 3, 1); }, "Tx Error\n"},
      {"serialTx, report 0", [](CommSerial& p) { return p.serialTx(data, 3, 0); }, ""},
      {"serialTxCounted, one byte",
       [](CommSerial& p) {
         const uint8_t b = 0x55;
         return static_cast<int>(p.serialTxCounted(&b, 1));
       },
       "Tx Error\n"},
  };
  for (const Case& c : cases) {
    PtyPair pty;
    CommSerial port;
    ASSERT_EQ(port.openSerial(pty.path().c_str(), 115200, 8, 0, 1), 1);
    pty.hangUp();
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.run(port), 1) << c.call;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.call;
  }
}

TEST(CommSerialRTS, ReadsAsReleasedWhereTheDeviceHasNoModemLines) {
  PtyPair pty;
  CommSerial port;
  ASSERT_EQ(port.openSerial(pty.path().c_str(), 115200, 8, 0, 1), 1);
  port.setRTS(1);
  EXPECT_EQ(port.getRTS(), 0);
}

// A pseudo-terminal has RTS only through the interposer: the test runs again with it loaded.
TEST(CommSerialRTS, FollowsTheLevelAskedFor) {
  if (!underModemLines()) {
    const RunResult run = rerunUnderModemLines();
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return;
  }
  PtyPair pty;
  {
    CommSerial port;
    ASSERT_EQ(port.openSerial(pty.path().c_str(), 115200, 8, 0, 1), 1);
    port.setRTS(1);
    ASSERT_EQ(port.getRTS(), TIOCM_RTS);
  }
  CommSerial port;
  ASSERT_EQ(port.openSerial(pty.path().c_str(), 115200, 8, 0, 1), 1);
  EXPECT_EQ(port.getRTS(), 0) << "released by every opening";
  port.setRTS(1);
  EXPECT_EQ(port.getRTS(), 4);
  port.setRTS(2);
  EXPECT_EQ(port.getRTS(), 0) << "only 1 asserts";
  port.setRTS(1);
  port.setRTS(0);
  EXPECT_EQ(port.getRTS(), 0);
}

// Fills the line towards the board through a descriptor of the test's own, until it takes no
// more: the port's next write cannot go. The board end never reads.
void fillLine(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const std::string chunk(4096, 'x');
  for (;;) {
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    // The terminal hands what it holds on to the reader's side meanwhile, which makes room
    // again: the line is full once no room comes back. On the real clock: the clock seam
    // shrinks the timeouts of poll, not of ppoll.
    pollfd room{fd, POLLOUT, 0};
    const timespec wait{0, 200 * 1000 * 1000};
    if (ppoll(&room, 1, &wait, nullptr) == 0) break;
  }
  close(fd);
}

// A board that starts reading after `seconds`, so that a write that waited for it in vain
// still ends; stopped by the test once it is no longer needed.
pid_t drainLater(int master, int seconds) {
  const pid_t child = fork();
  if (child == 0) {
    sleep(static_cast<unsigned>(seconds));
    char chunk[65536];
    while (read(master, chunk, sizeof chunk) > 0) {
    }
    _exit(0);
  }
  return child;
}

void stopChild(pid_t child) {
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// Seconds since `start` on a clock that the clock seam leaves alone.
double realSecondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Under the limit, a write that the line does not take for that long fails as a silent board
// does, with the note, and every transfer after it fails quietly. The limit passes on the
// port's monotonic clock, which the test runs again with sped up.
TEST(CommSerialTransfer, GivesUpOnAWriteThatCannotGoForTheSilenceLimit) {
  if (!underFastClock()) {
    const RunResult run = rerunThisTest(fastClockEnvironment());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    return;
  }
  for (const bool block : {false, true}) {
    SCOPED_TRACE(block ? "serialTx" : "serialTxCounted, one byte");
    PtyPair pty;
    CommSerial port;
    ASSERT_EQ(port.openSerial(pty.path().c_str(), 115200, 8, 0, 1), 1);
    port.setSilenceLimit(1);
    fillLine(pty.path());
    const pid_t board = drainLater(pty.master(), 10);
    const uint8_t data[] = {1, 2, 3};
    const uint8_t one = 0x55;
    timespec realStart;
    clock_gettime(CLOCK_MONOTONIC_RAW, &realStart);
    const int64_t start = monotonicMilliseconds();
    testing::internal::CaptureStderr();
    EXPECT_EQ(block ? port.serialTx(data, 3, 1) : static_cast<int>(port.serialTxCounted(&one, 1)),
              1);
    const int64_t waited = monotonicMilliseconds() - start;
    const double realWaited = realSecondsSince(realStart);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              pty.path() + ": nothing could be sent for 1 second (the limit set by -t)\n");
    EXPECT_GE(waited, 1000);
    EXPECT_LT(waited, 9000) << "the limit ended it, not the board";
    EXPECT_GE(realWaited, realSeconds(1) - 0.01);
    EXPECT_LT(realWaited, 1.0) << "the limit passes on the port's clock, which the seam speeds";
    testing::internal::CaptureStderr();
    uint8_t byte = 0;
    pty.send("a");
    EXPECT_EQ(port.serialRxByte(&byte, 1), 1);
    EXPECT_EQ(port.serialTxCounted(&one, 1), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "quietly from then on";
    stopChild(board);
  }
}

// A write the line takes goes whole, though the line takes it in pieces.
TEST(CommSerialTransfer, WaitsForTheLineToTakeEveryByte) {
  PtyPair pty;
  CommSerial port;
  ASSERT_EQ(port.openSerial(pty.path().c_str(), 115200, 8, 0, 1), 1);
  fillLine(pty.path());
  const pid_t board = drainLater(pty.master(), 0);
  const std::string data(200000, 'y'); // more than the line holds at once
  EXPECT_EQ(port.serialTx(reinterpret_cast<const uint8_t*>(data.data()),
                          static_cast<int>(data.size()), 1),
            0);
  stopChild(board);
}

// Blocks the stop signals for this test alone.
class CommSerialSignals : public testing::Test {
protected:
  void SetUp() override {
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, nullptr, &previous);
    ASSERT_EQ(port.openSerial(pty.path().c_str(), 115200, 8, 0, 1), 1);
    ASSERT_EQ(port.stopOnSignals(), 0);
  }
  void TearDown() override { sigprocmask(SIG_SETMASK, &previous, nullptr); }

  sigset_t signals, previous;
  PtyPair pty;
  CommSerial port;
};

// The signal comes once the read is seen waiting in its poll, not before it.
TEST_F(CommSerialSignals, EndAWaitingRead) {
  bool sawWaiting = false;
  std::thread signaller([&sawWaiting] {
    sawWaiting = waitUntilIdle(getpid()); // the test's own thread, the one that reads
    kill(getpid(), SIGTERM);
  });
  testing::internal::CaptureStderr();
  uint8_t byte = 0;
  EXPECT_EQ(port.serialRxByte(&byte, 1), 1);
  signaller.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the user asked for it";
  EXPECT_TRUE(sawWaiting) << "the signal came before the read waited";
  EXPECT_EQ(port.signalCaught(), SIGTERM);
}

TEST_F(CommSerialSignals, ThatCameBeforeTheWaitEndItAtOnceAndEveryTransferAfterIt) {
  pty.send("ab");
  raise(SIGINT); // pending, not lost
  uint8_t byte = 0;
  EXPECT_EQ(port.serialRxByte(&byte, 1), 1) << "a byte waits, but the signal comes first";
  EXPECT_EQ(port.signalCaught(), SIGINT);
  testing::internal::CaptureStderr();
  EXPECT_EQ(port.serialRxByte(&byte, 1), 1);
  const uint8_t one = 0x55;
  EXPECT_EQ(port.serialTxCounted(&one, 1), 1u);
  const uint8_t data[] = {1};
  EXPECT_EQ(port.serialTx(data, 1, 1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(pty.received(), "");
}

// A one-byte write does not look for signals; the read that waits for the reply sees it.
TEST_F(CommSerialSignals, ThatCameBeforeAOneByteWriteEndTheNextRead) {
  raise(SIGTERM); // pending, not yet taken
  const uint8_t one = 0x55;
  EXPECT_EQ(port.serialTxCounted(&one, 1), 0u);
  EXPECT_EQ(pty.received(1), "\x55");
  pty.send("a");
  uint8_t byte = 0;
  EXPECT_EQ(port.serialRxByte(&byte, 1), 1);
  EXPECT_EQ(port.signalCaught(), SIGTERM);
}

// A write that the line does not take waits where a stop signal ends it, and quietly.
TEST_F(CommSerialSignals, EndAWriteThatCannotGo) {
  const uint8_t data[] = {1, 2, 3};
  const uint8_t one = 0x55;
  for (const bool block : {false, true}) {
    SCOPED_TRACE(block ? "serialTx" : "serialTxCounted, one byte");
    PtyPair line;
    CommSerial stuck;
    ASSERT_EQ(stuck.openSerial(line.path().c_str(), 115200, 8, 0, 1), 1);
    ASSERT_EQ(stuck.stopOnSignals(), 0);
    fillLine(line.path());
    const pid_t board = drainLater(line.master(), 10);
    // The signal comes once the write is seen waiting in its poll.
    bool sawWaiting = false;
    std::thread stopper([&sawWaiting] {
      sawWaiting = waitUntilIdle(getpid()); // the test's own thread, the one that writes
      kill(getpid(), SIGTERM);
    });
    testing::internal::CaptureStderr();
    const int result =
        block ? stuck.serialTx(data, 3, 1) : static_cast<int>(stuck.serialTxCounted(&one, 1));
    stopper.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the user asked for it";
    EXPECT_TRUE(sawWaiting) << "the signal came before the write waited";
    EXPECT_EQ(stuck.signalCaught(), SIGTERM);
    stopChild(board);
  }
}

TEST_F(CommSerialSignals, AreSeenOutsideATransferToo) {
  EXPECT_EQ(port.signalCaught(), 0);
  raise(SIGHUP);
  EXPECT_EQ(port.signalCaught(), SIGHUP);
  EXPECT_EQ(port.signalCaught(), SIGHUP);
}

} // namespace
