// The terminal quorbel runs in is no serial adapter: as its port (/dev/tty, or the terminal by
// its own name) it is refused before anything touches it, whether it is the controlling
// terminal or the terminal of standard input, output or error.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ptypair.h"
#include "quorbelrun.h"
#include "quorbeltexts.h"
#include "testsupport.h"

namespace {

// How the test's terminal stands to quorbel.
enum class Terminal {
  kControlling, // its controlling terminal; the standard descriptors elsewhere
  kInput,       // standard input, in a session without a controlling terminal
  kOutput,      // standard output, likewise
  kError,       // standard error, likewise
};

struct Case {
  const char* why;
  Terminal terminal;
  bool byDevTty; // the port given as /dev/tty rather than by the terminal's name
};

// Runs quorbel -i in a session of its own with the terminal where the case puts it and the
// other standard descriptors on files (input on /dev/null); killed after 20 seconds.
int runBeside(const PtyPair& pty, const Case& c, const std::string& port, const TempDir& dir) {
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int flags = c.terminal == Terminal::kControlling ? O_RDWR : O_RDWR | O_NOCTTY;
    const int terminal = open(pty.path().c_str(), flags);
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(c.terminal == Terminal::kInput ? terminal : input, STDIN_FILENO);
    dup2(c.terminal == Terminal::kOutput ? terminal : output, STDOUT_FILENO);
    dup2(c.terminal == Terminal::kError ? terminal : error, STDERR_FILENO);
    for (int fd : {terminal, input, output, error})
      if (fd > STDERR_FILENO) close(fd);
    execl(QUORBEL_BIN, QUORBEL_BIN, "-i", "-p", port.c_str(), nullptr);
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What is waiting to be read on the terminal, without waiting for more.
std::string pendingInput(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  char chunk[256];
  const ssize_t n = read(fd, chunk, sizeof chunk);
  close(fd);
  return n > 0 ? std::string(chunk, static_cast<size_t>(n)) : "";
}

TEST(OwnTerminal, IsRefusedAsThePortAndLeftAsItWas) {
  const Case cases[] = {
      {"the controlling terminal as /dev/tty", Terminal::kControlling, true},
      {"the controlling terminal by its name", Terminal::kControlling, false},
      {"standard input's terminal", Terminal::kInput, false},
      {"standard output's terminal", Terminal::kOutput, false},
      {"standard error's terminal", Terminal::kError, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    PtyPair pty;
    // Output comes through as it was written, and a line typed ahead waits to be read.
    termios settings{};
    const int fd = open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    tcgetattr(fd, &settings);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~ECHO;
    tcsetattr(fd, TCSANOW, &settings);
    close(fd);
    pty.send("typed ahead\n");
    const std::string before = settingsText(pty.path());

    const std::string port = c.byDevTty ? "/dev/tty" : pty.path();
    EXPECT_EQ(runBeside(pty, c, port, dir), 3);
    const std::string shown =
        c.terminal == Terminal::kOutput ? pty.received() : readFile(dir.file("out"));
    const std::string told =
        c.terminal == Terminal::kError ? pty.received() : readFile(dir.file("err"));
    EXPECT_EQ(shown, kBanner + "ERROR: opening (\"" + port + "\")\n");
    EXPECT_EQ(told, port + ": this is the terminal quorbel runs in, not a serial adapter\n");
    EXPECT_EQ(settingsText(pty.path()), before) << "the terminal's settings are untouched";
    EXPECT_EQ(pendingInput(pty.path()), "typed ahead\n") << "and what was typed is still there";
  }
}

} // namespace
