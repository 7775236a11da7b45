// Replacing a file whole: the temporary beside it, its owner and mode, the rename, the signals.
#include "replacement.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "endingsignals.h"

namespace {

constexpr int kMaxLinks = 40;         // as many as the kernel follows in one name
constexpr size_t kRandomLength = 6;   // the random characters that end a temporary's name
constexpr int kTempAttempts = 100;    // names tried before giving up on a folder full of them
constexpr mode_t kNewFileMode = 0666; // before the umask, as open() would create it
constexpr char kTempCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The replacement that a stop signal must not leave behind; the pointer is set before the flag.
volatile sig_atomic_t replacementPending = 0;
const Replacement* pendingReplacement = nullptr;

// What each stop signal did before it was caught: the default action, or a handler of a
// sanitizer's, which then still reports a fault.
struct sigaction actionsBefore[NSIG];

void removeReplacementAndStop(int number) {
  if (replacementPending != 0)
    unlinkat(pendingReplacement->folderFd, pendingReplacement->tempName, 0);
  sigaction(number, &actionsBefore[number], nullptr);
  raise(number); // held until the handler returns, then taken as before
}

// Every signal that would end the run, and that it has not been told to ignore, removes the
// replacement first. A tool that takes some of them from a signal descriptor keeps them
// blocked, and so never here.
void catchStopSignals() {
  const sigset_t stops = everyEndingSignal();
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
    const sigset_t stops = everyEndingSignal();
    sigprocmask(SIG_BLOCK, &stops, &before_);
  }
  ~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
  sigset_t before_;
};

// The last component of a path: what follows its last "/".
const char* entryOf(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The folder that holds the entry `entry` of `path`, for the calls relative to it, which no path
// length limits; -1 with errno set.
int openFolder(const char* path, const char* entry) {
  if (entry == path) return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  char folder[PATH_MAX];
  const size_t length = static_cast<size_t>(entry - path); // the slash kept: "/" is the root
  if (length >= sizeof folder) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(folder, path, length);
  folder[length] = '\0';
  return open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The folder that holds the entry `entry` of `path`.
bool statFolder(const char* path, const char* entry, struct stat* folder) {
  const int fd = openFolder(path, entry);
  if (fd < 0) return false;
  const bool found = fstat(fd, folder) == 0;
  close(fd);
  return found;
}

// Whether the older file `existing` may be replaced by another: not in a folder that lets no one
// but a file's owner replace it (a sticky folder such as /tmp) when it is another's.
bool replaceable(int folderFd, const struct stat& existing) {
  struct stat folder;
  if (fstat(folderFd, &folder) != 0) return true; // creating will say why
  const uid_t user = geteuid();
  return (folder.st_mode & S_ISVTX) == 0 || user == 0 || existing.st_uid == user ||
         folder.st_uid == user;
}

// The longest name the folder's file system takes, at most NAME_MAX.
size_t longestName(int folderFd) {
  const long limit = fpathconf(folderFd, _PC_NAME_MAX);
  return limit > 0 && limit < NAME_MAX ? static_cast<size_t>(limit) : NAME_MAX;
}

// Characters that differ from one call to the next; O_EXCL refuses a name that is taken.
void putRandomCharacters(char* at, size_t count) {
  unsigned char bytes[kRandomLength] = {};
  if (getrandom(bytes, count, GRND_NONBLOCK) != static_cast<ssize_t>(count)) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^
                          static_cast<uint64_t>(now.tv_sec) << 30 ^
                          static_cast<uint64_t>(getpid()) << 40;
    for (size_t i = 0; i < count; ++i)
      bytes[i] = static_cast<uint8_t>(seed >> (8 * i));
  }
  for (size_t i = 0; i < count; ++i)
    at[i] = kTempCharacters[bytes[i] % (sizeof kTempCharacters - 1)];
}

// The temporary's name without its random characters, into `name`; its length.
size_t tempStem(const ReplacementStyle& style, const Replacement& replacement, char* name) {
  if (style.tempPrefix != nullptr) {
    const size_t length = strlen(style.tempPrefix);
    memcpy(name, style.tempPrefix, length);
    return length;
  }
  const size_t room = longestName(replacement.folderFd) - kRandomLength - 1;
  const size_t length = strlen(replacement.finalName);
  const size_t kept = length < room ? length : room;
  memcpy(name, replacement.finalName, kept);
  name[kept] = '.';
  return kept + 1;
}

// The file under a new temporary name in the folder, noted for the stop signals; -1 with errno
// set.
int createTemporary(const ReplacementStyle& style, Replacement* replacement) {
  char* name = replacement->tempName;
  const size_t stem = tempStem(style, *replacement, name);
  name[stem + kRandomLength] = '\0';
  catchStopSignals();
  const StopSignalsHeld held;
  int fd = -1;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    putRandomCharacters(name + stem, kRandomLength);
    fd = openat(replacement->folderFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  pendingReplacement = replacement;
  replacementPending = fd >= 0;
  return fd;
}

// The older file's owner and group, else its group alone; else the file stays ours.
void takeOwnerOf(int fd, const struct stat& existing) {
  if (fchown(fd, existing.st_uid, existing.st_gid) == 0) return;
  if (fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0) {
    // not a member of the older file's group: the file has ours
  }
}

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The checks that open() of `path` for writing, and the rename over it, would fail; false with
// errno set.
bool mayReplace(const char* path, const struct stat* existing, int folderFd) {
  if (existing == nullptr) return true;
  // With the effective ids, as open() checks it: root may write a 0444 file.
  if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return false;
  if (replaceable(folderFd, *existing)) return true;
  errno = EPERM;
  return false;
}

// The replacement is done with: no stop signal looks for it any more, its folder is closed.
void release(Replacement* replacement) {
  replacementPending = 0;
  if (replacement->folderFd >= 0) close(replacement->folderFd);
  replacement->folderFd = -1;
  replacement->tempName[0] = '\0';
}

bool failWith(int error, Replacement* replacement) {
  release(replacement);
  errno = error;
  return false;
}

// Whether the final name holds a regular file, not followed through a link.
bool finalIsRegular(const Replacement& replacement) {
  struct stat status;
  return fstatat(replacement.folderFd, replacement.finalName, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(status.st_mode);
}

// Over an older file that it need not wait for, whatever regular file the final name holds by
// then, the replacement takes the final name by an exchange of the two names, and the older
// file, then under the temporary's, is removed: a rename over it would have some file systems
// (ext4) start writing the new file out at once, as they do for programs that do not sync.
// False where the system or the file system cannot exchange names, for the rename to do it.
bool exchangeInPlace(Replacement* replacement) {
  if (replacement->syncBeforeRename || !finalIsRegular(*replacement)) return false;
  const int folder = replacement->folderFd;
  if (renameat2(folder, replacement->tempName, folder, replacement->finalName, RENAME_EXCHANGE) !=
      0)
    return false;
  if (unlinkat(folder, replacement->tempName, 0) != 0) {
    // not to be left under a hidden name: an older file that cannot go stays in its place
    renameat2(folder, replacement->tempName, folder, replacement->finalName, RENAME_EXCHANGE);
    return false;
  }
  return true;
}

} // namespace

bool createReplacement(const char* path, const struct stat* existing, const ReplacementStyle& style,
                       Replacement* replacement) {
  const char* entry = entryOf(path);
  // open() would not create these either.
  if (*entry == '\0') {
    errno = path[0] == '\0' ? ENOENT : EISDIR;
    return false;
  }
  const size_t length = strlen(entry);
  if (length > NAME_MAX) {
    errno = ENAMETOOLONG;
    return false;
  }
  memcpy(replacement->finalName, entry, length + 1);
  replacement->folderFd = openFolder(path, entry);
  if (replacement->folderFd < 0) return false;
  if (!mayReplace(path, existing, replacement->folderFd)) return failWith(errno, replacement);
  replacement->fd = createTemporary(style, replacement);
  if (replacement->fd < 0) return failWith(errno, replacement);
  replacement->syncBeforeRename = style.syncBeforeRename;
  // Made private and ours, the file gets its owner and mode before anything is written: the
  // older file's (its owner where the process may, as root), or any new file's. The mode comes
  // last, for a change of owner clears the set-ID bits.
  if (existing != nullptr) takeOwnerOf(replacement->fd, *existing);
  fchmod(replacement->fd,
         existing != nullptr ? existing->st_mode & 07777 : kNewFileMode & ~currentUmask());
  return true;
}

bool syncReplacement(const Replacement& replacement) {
  return !replacement.syncBeforeRename || fsync(replacement.fd) == 0;
}

bool commitReplacement(Replacement* replacement) {
  bool done = true;
  int error = 0;
  if (replacement->fd >= 0) {
    done = syncReplacement(*replacement);
    error = errno;
    if (close(replacement->fd) != 0 && done) {
      done = false;
      error = errno;
    }
    replacement->fd = -1;
  }
  if (done && !exchangeInPlace(replacement) &&
      renameat(replacement->folderFd, replacement->tempName, replacement->folderFd,
               replacement->finalName) != 0) {
    done = false;
    error = errno;
  }
  if (!done) unlinkat(replacement->folderFd, replacement->tempName, 0);
  release(replacement);
  if (!done) errno = error;
  return done;
}

void discardReplacement(Replacement* replacement) {
  if (replacement->fd >= 0) close(replacement->fd);
  replacement->fd = -1;
  if (replacement->tempName[0] != '\0') unlinkat(replacement->folderFd, replacement->tempName, 0);
  release(replacement);
}

bool regularOrAbsent(const char* name) {
  struct stat status;
  return lstat(name, &status) != 0 || S_ISREG(status.st_mode);
}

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
