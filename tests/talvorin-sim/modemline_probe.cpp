// Makes modem-line calls on a terminal as the programmer does, for the interposer's tests.
//   modemline_probe PATH ACTION...
// Actions: get | set BITS | bis BITS | bic BITS | pulse (assert RTS, 5 ms, release, 5 ms) |
// listen MS (print what arrives within MS ms) | send TEXT | pipe-get (TIOCMGET on a pipe).
// Each action prints one line.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

void printResult(const char* action, int result, int bits) {
  if (result == 0)
    printf("%s %d\n", action, bits);
  else
    printf("%s failed: %s\n", action, strerror(errno));
}

int modemCall(int fd, unsigned long request, int bits, const char* action) {
  const int result = ioctl(fd, request, &bits);
  printResult(action, result, bits);
  return bits;
}

void setRts(int fd, bool asserted) {
  int bits = 0;
  ioctl(fd, TIOCMGET, &bits);
  bits = asserted ? bits | TIOCM_RTS : bits & ~TIOCM_RTS;
  ioctl(fd, TIOCMSET, &bits);
}

void listen(int fd, int ms) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  printf("heard \"%s\"\n", got.c_str());
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    perror(argv[1]);
    return 2;
  }
  termios settings;
  tcgetattr(fd, &settings);
  cfmakeraw(&settings);
  tcsetattr(fd, TCSANOW, &settings);
  for (int i = 2; i < argc; i++) {
    const std::string action = argv[i];
    const bool hasValue = i + 1 < argc;
    if (action == "get") {
      modemCall(fd, TIOCMGET, 0, "get");
    } else if (action == "set" && hasValue) {
      modemCall(fd, TIOCMSET, atoi(argv[++i]), "set");
    } else if (action == "bis" && hasValue) {
      modemCall(fd, TIOCMBIS, atoi(argv[++i]), "bis");
    } else if (action == "bic" && hasValue) {
      modemCall(fd, TIOCMBIC, atoi(argv[++i]), "bic");
    } else if (action == "pulse") {
      setRts(fd, true);
      usleep(5000);
      setRts(fd, false);
      usleep(5000);
      printf("pulsed\n");
    } else if (action == "listen" && hasValue) {
      listen(fd, atoi(argv[++i]));
    } else if (action == "send" && hasValue) {
      const char* text = argv[++i];
      printf("sent %zd\n", write(fd, text, strlen(text)));
    } else if (action == "pipe-get") {
      int ends[2];
      if (pipe(ends) != 0) return 2;
      modemCall(ends[0], TIOCMGET, 0, "pipe-get");
    } else {
      fprintf(stderr, "unknown action %s\n", argv[i]);
      return 2;
    }
    fflush(stdout);
  }
  close(fd);
  return 0;
}
