// quorbel with its standard output or standard error on a terminal, as at a user's shell, or
// with its standard output into a pipe, as in a script: the test holds the other end and reads
// every byte written there, and renders what a screen shows of them.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "quorbelrun.h"
#include "testsupport.h"

// What the test holds the other end of; the output not named goes to a file.
enum class Attached {
  kOutputTerminal, // standard output on a terminal
  kErrorsTerminal, // standard error on a terminal
  kOutputPipe,     // standard output into a pipe
};

struct AttachedRun {
  int status = -1;
  std::string attached; // every byte written to the terminal or the pipe
  std::string file;     // the other output
};

// The test's end and the program's end: a terminal in raw mode, so that the bytes arrive as
// written (a newline without the carriage return a terminal adds), or a pipe.
inline bool openEnds(Attached which, int* ours, int* theirs) {
  if (which == Attached::kOutputPipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    *ours = ends[0];
    *theirs = ends[1];
    return true;
  }
  *ours = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*ours < 0 || grantpt(*ours) != 0 || unlockpt(*ours) != 0) return false;
  *theirs = open(ptsname(*ours), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios settings{};
  tcgetattr(*theirs, &settings);
  cfmakeraw(&settings);
  return tcsetattr(*theirs, TCSANOW, &settings) == 0;
}

// Called with the program's id and every byte it wrote to the test's end so far, each time
// more came, until it returns true.
using AttachedWatch = std::function<bool(pid_t, const std::string&)>;

// Runs `argv` in `cwd` with standard input from /dev/null and `env` added to the environment;
// a program still running after a minute is killed and fails the test.
inline AttachedRun runAttached(const std::vector<std::string>& argv, const std::string& cwd,
                               Attached which, AttachedWatch watch = nullptr,
                               const std::vector<std::string>& env = {}) {
  AttachedRun run;
  int master = -1, slave = -1;
  if (!openEnds(which, &master, &slave)) {
    ADD_FAILURE() << "no terminal or pipe: " << strerror(errno);
    return run;
  }
  const bool errors = which == Attached::kErrorsTerminal;
  char fileName[] = "/tmp/quorbel-attached-XXXXXX";
  const int file = mkostemp(fileName, O_CLOEXEC);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(errors ? file : slave, 1);
    dup2(errors ? slave : file, 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    for (const std::string& setting : env)
      putenv(strdup(setting.c_str()));
    std::vector<char*> args;
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(slave);
  close(file);

  // Read until the last holder of the program's end has closed it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    pollfd watched{master, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << argv[0] << " still running after a minute";
      kill(pid, SIGKILL);
      break;
    }
    if (poll(&watched, 1, 100) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(master, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.attached.append(chunk, static_cast<size_t>(n));
    if (watch && watch(pid, run.attached)) watch = nullptr;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(master);
  run.file = readFile(fileName);
  unlink(fileName);
  return run;
}

// quorbel on the simulated board's terminal, in `cwd`, with `args` and the board's port.
inline AttachedRun runAttachedOn(const SimulatedBoard& board, const std::vector<std::string>& args,
                                 const std::string& cwd, Attached which,
                                 AttachedWatch watch = nullptr,
                                 const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv{QUORBEL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-p", board.path()});
  return runAttached(argv, cwd, which, std::move(watch), env);
}

// What a screen shows of `bytes`, as a terminal that starts each new line at its first column:
// '\r' goes back to the start of the line, '\b' one column back, a character overwrites what
// stood there. Blanks at the end of a line cannot be told from nothing and are dropped.
inline std::string screenOf(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : bytes) {
    std::string& line = lines.back();
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\b') {
      if (column > 0) --column;
    } else {
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column++] = c;
    }
  }
  std::string screen;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    line.erase(line.find_last_not_of(' ') + 1);
    screen += line;
    if (i + 1 < lines.size()) screen += '\n';
  }
  return screen;
}
