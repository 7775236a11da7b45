// Whether a --link path may become the board's link, and what stands there.
#include "linkguard.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kPtsFolder[] = "/dev/pts/";
constexpr char kProgramName[] = "talvorin-sim";
constexpr size_t kProcPathSize = 64;

bool allDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (!isdigit(static_cast<unsigned char>(*text))) return false;
  return true;
}

// The target of symbolic link `linkPath` into `target`; false for anything else.
bool readTarget(const char* linkPath, char* target, size_t size) {
  const ssize_t length = readlink(linkPath, target, size - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return true;
}

// The number N of the /dev/pts/N that `linkPath` points to; -1 for anything else.
long ptsNumber(const char* linkPath) {
  char target[PATH_MAX];
  if (!readTarget(linkPath, target, sizeof target)) return -1;
  const size_t folderLength = sizeof kPtsFolder - 1;
  if (strncmp(target, kPtsFolder, folderLength) != 0 || !allDigits(target + folderLength))
    return -1;
  return strtol(target + folderLength, nullptr, 10);
}

bool isSimulator(pid_t pid) {
  char path[kProcPathSize];
  snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
  FILE* file = fopen(path, "r");
  if (file == nullptr) return false;
  char name[32] = "";
  const bool read = fgets(name, sizeof name, file) != nullptr;
  fclose(file);
  const size_t length = sizeof kProgramName - 1;
  return read && strncmp(name, kProgramName, length) == 0 && name[length] == '\n';
}

// True when the descriptor is the master of pseudo-terminal `number`: its fdinfo gives the
// terminal's index ("tty-index:"), which only a master has.
bool mastersTerminal(pid_t pid, long fd, long number) {
  char path[kProcPathSize];
  snprintf(path, sizeof path, "/proc/%d/fdinfo/%ld", static_cast<int>(pid), fd);
  FILE* file = fopen(path, "r");
  if (file == nullptr) return false;
  char line[128];
  bool found = false;
  while (!found && fgets(line, sizeof line, file) != nullptr) {
    long index = -1;
    found = sscanf(line, "tty-index: %ld", &index) == 1 && index == number;
  }
  fclose(file);
  return found;
}

bool holdsMaster(pid_t pid, long number) {
  char path[kProcPathSize];
  snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
  DIR* fds = opendir(path);
  if (fds == nullptr) return false;
  bool found = false;
  while (const dirent* entry = found ? nullptr : readdir(fds))
    found = allDigits(entry->d_name) &&
            mastersTerminal(pid, strtol(entry->d_name, nullptr, 10), number);
  closedir(fds);
  return found;
}

} // namespace

pid_t simServingLink(const char* linkPath) {
  static_assert(sizeof kProgramName <= 16, "the kernel keeps 15 characters of a name");
  const long number = ptsNumber(linkPath);
  if (number < 0) return 0;
  DIR* processes = opendir("/proc");
  if (processes == nullptr) return 0;
  const pid_t self = getpid();
  pid_t serving = 0;
  while (const dirent* entry = serving != 0 ? nullptr : readdir(processes)) {
    if (!allDigits(entry->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(strtol(entry->d_name, nullptr, 10));
    if (pid != self && isSimulator(pid) && holdsMaster(pid, number)) serving = pid;
  }
  closedir(processes);
  return serving;
}

LinkPlace linkPlace(const char* linkPath, const char* ownTerminal) {
  struct stat status;
  if (lstat(linkPath, &status) != 0) return LinkPlace::kFree;
  if (!S_ISLNK(status.st_mode) || ptsNumber(linkPath) < 0) return LinkPlace::kTaken;
  // A terminal that is there and not this board's is some program's: its link is its own.
  char target[PATH_MAX];
  if (!readTarget(linkPath, target, sizeof target)) return LinkPlace::kTaken;
  const bool gone = stat(target, &status) != 0;
  return gone || strcmp(target, ownTerminal) == 0 ? LinkPlace::kLeftOver : LinkPlace::kTaken;
}

void describePath(const char* path, char* text, size_t size) {
  struct stat status;
  char target[PATH_MAX];
  if (lstat(path, &status) != 0)
    snprintf(text, size, "nothing");
  else if (S_ISLNK(status.st_mode) && readTarget(path, target, sizeof target))
    snprintf(text, size, "a symbolic link to %s", target);
  else if (S_ISDIR(status.st_mode))
    snprintf(text, size, "a folder");
  else if (S_ISREG(status.st_mode))
    snprintf(text, size, "a file");
  else
    snprintf(text, size, "a device, FIFO or socket");
}

bool linksTo(const char* linkPath, const char* target) {
  char found[PATH_MAX];
  return readTarget(linkPath, found, sizeof found) && strcmp(found, target) == 0;
}
