// Loaded with LD_PRELOAD into the programmer: the first rewind() of a stream first writes a
// file anew in place, as a build that rewrites its output would while the file is being
// loaded. The stream then reads the new contents from the start.
//
// Environment:
//   TALVORIN_REWRITE_FILE  the file to write anew
//   TALVORIN_REWRITE_FROM  the file whose contents it gets
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using RewindFunction = void (*)(FILE*);

bool copyInPlace(const char* from, const char* to) {
  const int source = open(from, O_RDONLY);
  if (source < 0) return false;
  const int target = open(to, O_WRONLY | O_TRUNC); // the same file, not a new one by rename
  bool copied = target >= 0;
  char buffer[4096];
  ssize_t count = 0;
  while (copied && (count = read(source, buffer, sizeof buffer)) > 0)
    copied = write(target, buffer, static_cast<size_t>(count)) == count;
  if (target >= 0) close(target);
  close(source);
  return copied && count == 0;
}

} // namespace

extern "C" void rewind(FILE* stream) {
  static bool done = false;
  const char* file = getenv("TALVORIN_REWRITE_FILE");
  const char* from = getenv("TALVORIN_REWRITE_FROM");
  if (!done && file != nullptr && from != nullptr) {
    done = true;
    if (!copyInPlace(from, file)) abort(); // the test would prove nothing
  }
  static RewindFunction real = reinterpret_cast<RewindFunction>(dlsym(RTLD_NEXT, "rewind"));
  real(stream);
}
