#include "outputfile.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kMaxLinks = 40;                    // as many as the kernel follows in one name
constexpr char kTempEntry[] = ".kestrin-XXXXXX"; // short: it fits wherever the output's name does
constexpr mode_t kNewFileMode = 0666;            // before the umask, as open() would create it

// The replacement that a stop signal must not leave behind; the name is set before the flag.
volatile sig_atomic_t replacementPending = 0;
const char* replacementName = nullptr;

// Every signal whose default action ends the process, but SIGKILL, which none can catch, and
// the real-time signals, whose numbers are known only at run time. The faults (SIGSEGV and the
// like) are among them: a run that fails on one must not leave its file behind either.
constexpr int kStopSignals[] = {
    SIGHUP,    // the terminal hung up
    SIGINT,    // Ctrl-C
    SIGQUIT,   // Ctrl-backslash
    SIGTERM,   // kill's own
    SIGUSR1,   // another program's
    SIGUSR2,   // another program's
    SIGALRM,   // a timer of real time
    SIGVTALRM, // a timer of the time run
    SIGPROF,   // a timer of a profiler
    SIGPIPE,   // a listing into a pipe whose reader ended
    SIGXCPU,   // ulimit -t
    SIGXFSZ,   // ulimit -f, where it is not ignored
    SIGPOLL,   // a descriptor ready
    SIGABRT,   // abort(), also on a failed check of the C++ library's
    SIGSEGV,   // a bad memory access
    SIGBUS,    // a fault on a mapped file
    SIGILL,    // an illegal instruction
    SIGFPE,    // an arithmetic fault
    SIGTRAP,   // a breakpoint with no debugger
    SIGSYS,    // a system call refused
#ifdef SIGSTKFLT
    SIGSTKFLT, // Linux's unused coprocessor stack fault
#endif
#ifdef SIGPWR
    SIGPWR, // a power failure
#endif
};

sigset_t stopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int number : kStopSignals)
    sigaddset(&stops, number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
    sigaddset(&stops, number);
  return stops;
}

// What each stop signal did before it was caught: the default action, or a handler of a
// sanitizer's, which then still reports a fault.
struct sigaction actionsBefore[NSIG];

void removeReplacementAndStop(int number) {
  if (replacementPending != 0) unlink(replacementName);
  sigaction(number, &actionsBefore[number], nullptr);
  raise(number); // held until the handler returns, then taken as before
}

// Every stop signal that the run has not been told to ignore removes the replacement first.
void catchStopSignals() {
  const sigset_t stops = stopSignals();
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction before;
    if (sigismember(&stops, number) != 1 || sigaction(number, nullptr, &before) != 0 ||
        ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_IGN) ||
        before.sa_handler == removeReplacementAndStop)
      continue;
    actionsBefore[number] = before;
    struct sigaction action {};
    action.sa_handler = removeReplacementAndStop;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
  }
}

// Holds the stop signals back while the replacement is made and noted, so that none can come
// between the two.
class StopSignalsHeld {
public:
  StopSignalsHeld() {
    const sigset_t stops = stopSignals();
    sigprocmask(SIG_BLOCK, &stops, &before_);
  }
  ~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
  sigset_t before_;
};

void forgetReplacement(OutputFile* output) {
  replacementPending = 0;
  output->tempName[0] = '\0';
}

// The last component of a path: what follows its last "/".
const char* entryOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The folder that holds the entry `entry` of `path`.
bool statFolder(const char* path, const char* entry, struct stat* folder) {
  char name[PATH_MAX];
  const size_t length = static_cast<size_t>(entry - path);
  if (length == 0) return stat(".", folder) == 0;
  memcpy(name, path, length);
  name[length] = '\0';
  return stat(name, folder) == 0;
}

// The older file's owner and group, else its group alone; else the file stays ours.
void takeOwnerOf(int fd, const struct stat& existing) {
  if (fchown(fd, existing.st_uid, existing.st_gid) == 0) return;
  if (fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0) {
    // not a member of the older file's group: the listing has ours
  }
}

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

} // namespace

bool followLinks(const char* name, char* target) {
  const size_t length = strlen(name);
  if (length >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(target, name, length + 1);
  for (int links = 0; links < kMaxLinks; ++links) {
    char link[PATH_MAX];
    const ssize_t size = readlink(target, link, sizeof link);
    if (size < 0) return true; // no link, or nothing at all: the name leads here
    // A relative link leads on from the folder the link is in.
    const size_t folder = link[0] == '/' ? 0 : static_cast<size_t>(entryOf(target) - target);
    if (static_cast<size_t>(size) >= sizeof link ||
        folder + static_cast<size_t>(size) >= PATH_MAX) {
      errno = ENAMETOOLONG;
      return false;
    }
    memcpy(target + folder, link, static_cast<size_t>(size));
    target[folder + static_cast<size_t>(size)] = '\0';
  }
  errno = ELOOP;
  return false;
}

bool samePlace(const char* a, const char* b) {
  char targetA[PATH_MAX];
  char targetB[PATH_MAX];
  if (!followLinks(a, targetA) || !followLinks(b, targetB)) return false;
  const char* entryA = entryOf(targetA);
  const char* entryB = entryOf(targetB);
  struct stat folderA, folderB;
  return strcmp(entryA, entryB) == 0 && statFolder(targetA, entryA, &folderA) &&
         statFolder(targetB, entryB, &folderB) && folderA.st_dev == folderB.st_dev &&
         folderA.st_ino == folderB.st_ino;
}

bool replaceable(const char* target, const struct stat& existing) {
  struct stat folder;
  if (!statFolder(target, entryOf(target), &folder)) return true; // creating will say why
  const uid_t user = geteuid();
  return (folder.st_mode & S_ISVTX) == 0 || user == 0 || existing.st_uid == user ||
         folder.st_uid == user;
}

bool createReplacement(OutputFile* output, const struct stat* existing) {
  const char* entry = entryOf(output->target);
  // open() would not create these either.
  if (*entry == '\0') {
    errno = output->target[0] == '\0' ? ENOENT : EISDIR;
    return false;
  }
  const size_t folder = static_cast<size_t>(entry - output->target);
  if (folder + sizeof kTempEntry > sizeof output->tempName) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(output->tempName, output->target, folder);
  memcpy(output->tempName + folder, kTempEntry, sizeof kTempEntry);
  output->replacesOlder = existing != nullptr;

  catchStopSignals();
  int fd = -1;
  {
    const StopSignalsHeld held;
    fd = mkostemp(output->tempName, O_CLOEXEC);
    replacementName = output->tempName;
    replacementPending = fd >= 0;
  }
  if (fd < 0) {
    output->tempName[0] = '\0';
    return false;
  }
  // mkostemp makes the file private and ours; the listing keeps the older file's owner and
  // group where it may (as root), else its group where it may, and its mode, set last, for a
  // change of owner clears the set-ID bits.
  if (existing != nullptr) takeOwnerOf(fd, *existing);
  fchmod(fd, existing != nullptr ? existing->st_mode & 07777 : kNewFileMode & ~currentUmask());
  output->toEmpty = false;
  output->file = fdopen(fd, "wb");
  if (output->file != nullptr) return true;
  const int error = errno;
  close(fd);
  unlink(output->tempName);
  forgetReplacement(output);
  errno = error;
  return false;
}

bool folderTakesNoNewFile(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

void startWriteback(FILE* file) {
#ifdef SYNC_FILE_RANGE_WRITE
  // Fails harmlessly on a pipe or a terminal.
  sync_file_range(fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)file;
#endif
}

bool finishOutput(OutputFile* output) {
  const bool replacing = output->tempName[0] != '\0';
  bool done = ferror(output->file) == 0;
  int error = done ? 0 : errno != 0 ? errno : EIO; // a failed write left its reason
  // A new listing, with no older one to lose, need not wait for the disk.
  if (done && replacing && output->replacesOlder && fsync(fileno(output->file)) != 0) {
    done = false;
    error = errno;
  }
  if (fclose(output->file) != 0 && done) {
    done = false;
    error = errno;
  }
  output->file = nullptr;
  if (replacing) {
    if (done && rename(output->tempName, output->target) != 0) {
      done = false;
      error = errno;
    }
    if (!done) unlink(output->tempName);
    forgetReplacement(output);
  }
  errno = error;
  return done;
}

void abandonOutput(OutputFile* output) {
  fclose(output->file);
  output->file = nullptr;
  if (output->tempName[0] != '\0') unlink(output->tempName);
  forgetReplacement(output);
}
