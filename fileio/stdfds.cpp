// Descriptors 0, 1 and 2 opened on /dev/null where a program starts without them.
#include "stdfds.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool openMissingStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Every lower number is open by now, so open() gives this one.
    if (open("/dev/null", O_RDWR) == -1) {
      fprintf(stderr, "Cannot open /dev/null: %s\n", strerror(errno));
      return false;
    }
  }
  return true;
}
