// Loaded with LD_PRELOAD into kestrin: one chosen return to a stream's start (an fseek to 0,
// SEEK_SET, as kestrin makes before each pass over its input) first writes the input anew in
// place, as a build that rewrites its output would between two passes. With the times kept, the
// file then has the size and modification time it had before, so that only its lines tell.
//
// Environment:
//   KESTRIN_REWRITE_FILE   the file to write anew
//   KESTRIN_REWRITE_FROM   the file whose contents it gets
//   KESTRIN_REWRITE_AT     which return to the start does it: 1 for the first (the default)
//   KESTRIN_REWRITE_TIMES  "kept" to give the file its modification time back
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SeekFunction = int (*)(FILE*, long, int);

std::string contentsOf(const char* name) {
  std::string text;
  const int fd = open(name, O_RDONLY);
  char buffer[65536];
  for (ssize_t count; fd >= 0 && (count = read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(count));
  if (fd >= 0) close(fd);
  return text;
}

// The same file, not a new one by rename: kestrin's open stream reads what is written here.
bool writeInPlace(const char* name, const std::string& text, bool keepTimes) {
  const int fd = open(name, O_WRONLY);
  struct stat before;
  if (fd < 0 || fstat(fd, &before) != 0) return false;
  bool written = ftruncate(fd, 0) == 0 &&
                 pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  if (written && keepTimes) {
    const timespec times[2] = {before.st_atim, before.st_mtim};
    written = futimens(fd, times) == 0;
  }
  return close(fd) == 0 && written;
}

void rewriteWhenDue() {
  static int returns = 0;
  const char* file = getenv("KESTRIN_REWRITE_FILE");
  const char* from = getenv("KESTRIN_REWRITE_FROM");
  const char* at = getenv("KESTRIN_REWRITE_AT");
  const char* times = getenv("KESTRIN_REWRITE_TIMES");
  if (file == nullptr || from == nullptr) return;
  if (++returns != (at != nullptr ? atoi(at) : 1)) return;
  const bool keepTimes = times != nullptr && strcmp(times, "kept") == 0;
  if (!writeInPlace(file, contentsOf(from), keepTimes)) abort(); // the test would prove nothing
}

} // namespace

extern "C" int fseek(FILE* stream, long offset, int whence) {
  if (offset == 0 && whence == SEEK_SET) rewriteWhenDue();
  static SeekFunction real = reinterpret_cast<SeekFunction>(dlsym(RTLD_NEXT, "fseek"));
  return real(stream, offset, whence);
}
