// talvorin-sim: the TALVORIN board's serial bootloader on a pseudo-terminal, so that quorbel
// can be tried and tested without the board.
#include "board.h"
#include "hexio.h"
#include "line.h"
#include "linkguard.h"
#include "options.h"
#include "session.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitFailure = 2;
constexpr int64_t kOpenPollInterval = 10000000; // ns between looks for the terminal's opening
constexpr size_t kReadChunk = 4096;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The one piece of state that a signal handler can reach.
volatile sig_atomic_t& stopSignal() {
  static volatile sig_atomic_t signalNumber = 0;
  return signalNumber;
}

void noteSignal(int number) {
  stopSignal() = number;
}

// Blocks the stopping signals outside the wait, so none is lost between a check and the
// wait; `waitMask` receives the mask to wait with.
void catchStopSignals(sigset_t* waitMask) {
  struct sigaction action = {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  sigset_t stopping;
  sigemptyset(&stopping);
  for (int number : kStopSignals) {
    sigaction(number, &action, nullptr);
    sigaddset(&stopping, number);
  }
  signal(SIGPIPE, SIG_IGN);
  sigprocmask(SIG_BLOCK, &stopping, waitMask);
  for (int number : kStopSignals)
    sigdelset(waitMask, number);
}

// The FIFO on which the interposer reports resets, opened for reading without ever seeing
// an end of file (the board holds a writing end itself). `created` tells whether to remove it.
bool openResetFifo(const char* path, int* reader, int* keeper, bool* created) {
  *created = false;
  struct stat status;
  if (stat(path, &status) != 0) {
    if (mkfifo(path, 0600) != 0) return false;
    *created = true;
  } else if (!S_ISFIFO(status.st_mode)) {
    errno = EEXIST;
    return false;
  }
  *reader = open(path, O_RDONLY | O_NONBLOCK);
  *keeper = *reader < 0 ? -1 : open(path, O_WRONLY | O_NONBLOCK);
  return *reader >= 0 && *keeper >= 0;
}

// True when at least one reset was reported; takes every report that is waiting.
bool takeResets(int reader) {
  uint8_t reports[64];
  bool any = false;
  ssize_t count = 0;
  while ((count = read(reader, reports, sizeof reports)) > 0)
    any = true;
  return any;
}

// Only a link that a board left behind gives way; symlink() refuses whatever came meanwhile.
bool makeLink(const char* linkPath, const char* target) {
  if (linkPlace(linkPath, target) == LinkPlace::kLeftOver) unlink(linkPath);
  return symlink(target, linkPath) == 0;
}

// True, after its message, when the link may not be made: it would replace what stands at its
// path, or send the programmer of another board to this one.
bool linkRefused(const char* linkPath, const char* terminal) {
  const pid_t other = simServingLink(linkPath);
  if (other != 0) {
    fprintf(stderr, "talvorin-sim: %s: leads to the board of another talvorin-sim (pid %d)\n",
            linkPath, static_cast<int>(other));
    return true;
  }
  if (linkPlace(linkPath, terminal) != LinkPlace::kTaken) return false;
  char what[PATH_MAX + 32];
  describePath(linkPath, what, sizeof what);
  fprintf(stderr,
          "talvorin-sim: %s: is %s, not a link a board left behind; nothing is replaced (remove"
          " it, or give --link another path)\n",
          linkPath, what);
  return true;
}

timespec durationUntil(int64_t when, int64_t now) {
  const int64_t wait = when > now ? when - now : 0;
  return timespec{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
}

struct Endpoints {
  int resetReader = -1;
  int resetKeeper = -1;
  bool fifoCreated = false;
  bool linkMade = false;
};

// Serves the line until a stopping signal, a hang-up or (when asked) the end of a session.
void run(const SimOptions& options, Session& session, Line& line, int resetReader,
         const sigset_t& waitMask) {
  bool slaveOpen = false;
  uint8_t bytes[kReadChunk];
  int64_t arrivals[kReadChunk];
  while (stopSignal() == 0) {
    int64_t now = monotonicNanoseconds();
    // A programmer opens the terminal before it resets the board, so a reset taken before the
    // terminal is looked at is never mistaken for one on a closed line.
    const bool resetSeen = resetReader >= 0 && takeResets(resetReader);
    const bool openNow = line.slaveIsOpen();
    if (openNow && !slaveOpen) session.opened(now);
    if (!openNow && slaveOpen) {
      session.closed();
      if (options.exitOnClose) return;
    }
    slaveOpen = openNow;
    if (resetSeen && slaveOpen) session.reset(now);
    if (slaveOpen) {
      const int count = line.receive(bytes, arrivals, sizeof bytes);
      if (count > 0) session.received(bytes, arrivals, count);
    }
    now = monotonicNanoseconds();
    int64_t wakeAt = slaveOpen ? session.tick(now) : now + kOpenPollInterval;
    if (session.wantsHangUp(now)) {
      line.hangUp();
      return;
    }
    pollfd watched[2] = {{slaveOpen ? line.fd() : -1, POLLIN, 0}, {resetReader, POLLIN, 0}};
    const timespec timeout = durationUntil(wakeAt, now);
    ppoll(watched, 2, wakeAt < 0 ? nullptr : &timeout, &waitMask);
  }
}

int setUp(const SimOptions& options, Board& board, Line& line, Endpoints* ends) {
  board.configure(options.info, options.boardFaults);
  if (options.loadPath != nullptr) {
    uint32_t dropped = 0;
    const int loaded = loadHexFile(options.loadPath, board.memory(), board.memorySize(), &dropped);
    if (loaded != kHexLoaded) {
      fprintf(stderr, "talvorin-sim: %s: %s\n", options.loadPath,
              loaded == kHexCannotOpen ? strerror(errno) : "not a valid Intel HEX file");
      return kExitFailure;
    }
  }
  if (!line.open()) {
    fprintf(stderr, "talvorin-sim: cannot open a pseudo-terminal: %s\n", strerror(errno));
    return kExitFailure;
  }
  if (options.resetFifo != nullptr && !openResetFifo(options.resetFifo, &ends->resetReader,
                                                     &ends->resetKeeper, &ends->fifoCreated)) {
    fprintf(stderr, "talvorin-sim: %s: %s\n", options.resetFifo, strerror(errno));
    return kExitFailure;
  }
  if (options.linkPath != nullptr) {
    if (linkRefused(options.linkPath, line.slavePath())) return kExitFailure;
    if (!makeLink(options.linkPath, line.slavePath())) {
      const int error = errno;
      // What came to the path since it was looked at is said as though it had been there.
      if (error == EEXIST && linkRefused(options.linkPath, line.slavePath())) return kExitFailure;
      fprintf(stderr, "talvorin-sim: %s: %s\n", options.linkPath, strerror(error));
      return kExitFailure;
    }
    ends->linkMade = true;
  }
  line.throttle(options.bytesPerSecond, options.turnaroundUs);
  return 0;
}

// Saves the flash only when the board ran: a failed start must not overwrite the file.
int tearDown(const SimOptions& options, Board& board, Line& line, const Endpoints& ends, bool ran) {
  line.hangUp();
  // What took the link's place meanwhile is not the board's to remove.
  if (ends.linkMade && linksTo(options.linkPath, line.slavePath())) unlink(options.linkPath);
  if (ends.resetReader >= 0) close(ends.resetReader);
  if (ends.resetKeeper >= 0) close(ends.resetKeeper);
  if (ends.fifoCreated) unlink(options.resetFifo);
  if (ran && options.savePath != nullptr &&
      !saveHexFile(options.savePath, board.memory(), board.memorySize())) {
    fprintf(stderr, "talvorin-sim: %s: cannot write the flash\n", options.savePath);
    return kExitFailure;
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  SimOptions options;
  static Board board; // megabytes of flash: static rather than on the stack
  Line line;
  const ParseResult parsed = parseOptions(argc, argv, &options);
  if (parsed == kParseHelp) return 0;
  if (parsed == kParseError) return kExitUsage;

  sigset_t waitMask;
  catchStopSignals(&waitMask);
  Endpoints ends;
  FILE* log = nullptr;
  if (options.logPath != nullptr && (log = fopen(options.logPath, "w")) == nullptr) {
    fprintf(stderr, "talvorin-sim: %s: %s\n", options.logPath, strerror(errno));
    return kExitFailure;
  }
  int status = setUp(options, board, line, &ends);
  if (status == 0) {
    printf("%s\n", line.slavePath());
    fflush(stdout);
    Session session(options, board, line, log);
    run(options, session, line, ends.resetReader, waitMask);
  }
  const int endStatus = tearDown(options, board, line, ends, status == 0);
  if (log != nullptr) fclose(log);
  return status != 0 ? status : endStatus;
}
