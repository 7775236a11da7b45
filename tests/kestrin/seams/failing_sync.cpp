// Loaded with LD_PRELOAD into kestrin: a disk that cannot say when a file is on it. Every
// fsync and fdatasync fails with EIO, so a run that waits for the disk fails where one that
// does not wait goes on.
#include <cerrno>
#include <unistd.h>

extern "C" int fsync(int) {
  errno = EIO;
  return -1;
}

extern "C" int fdatasync(int) {
  errno = EIO;
  return -1;
}
