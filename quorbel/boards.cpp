// Several boards at once: a child process per port, its output read through pipes.
#include "boards.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "exitstatus.h"
#include "leads.h"
#include "shownname.h"

namespace {

constexpr size_t kDefaultWidth = 80;

// The texts that stand before a bar of dots or an outcome on the same line; a read runs on one
// board alone, so its lead never comes here.
constexpr const char* kLeads[] = {kProgrammingLead, kVerifyingLead, kVerifyFlashLead};

struct Board {
  const char* port = "";
  pid_t pid = -1;
  int out = -1; // the read ends of its standard output and error; -1 once they ended
  int err = -1;
  std::string output;
  std::string errors;
  int status = 0;
};

bool startsWith(const std::string& text, size_t at, const char* prefix) {
  return text.compare(at, strlen(prefix), prefix) == 0;
}

// The line as a terminal leaves it: what follows its last carriage return, backspaces applied.
std::string asShown(const std::string& line) {
  const size_t lastReturn = line.rfind('\r');
  const std::string tail = lastReturn == std::string::npos ? line : line.substr(lastReturn + 1);
  std::string shown;
  for (char c : tail) {
    if (c != '\b')
      shown += c;
    else if (!shown.empty())
      shown.pop_back();
  }
  return shown;
}

// The line without the leads, dots and bar ends before its outcome.
std::string withoutProgress(const std::string& line) {
  size_t at = 0;
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const char* lead : kLeads)
      if (startsWith(line, at, lead)) {
        at += strlen(lead);
        stripped = true;
      }
    while (at < line.size() && line[at] == '.') {
      ++at;
      stripped = true;
    }
    if (startsWith(line, at, kBarEnd)) {
      at += strlen(kBarEnd);
      stripped = true;
    }
  }
  return line.substr(at);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

void closeQuietly(int* fd) {
  if (*fd != -1) close(*fd);
  *fd = -1;
}

// In the child: its output into the pipes, then the run; never returns.
[[noreturn]] void runChild(Board* board, int outWrite, int errWrite, BoardRun run, void* context) {
  dup2(outWrite, STDOUT_FILENO);
  dup2(errWrite, STDERR_FILENO);
  close(outWrite);
  close(errWrite);
  const int status = run(context, board->port);
  fflush(stdout);
  fflush(stderr);
  _exit(status);
}

// False when the pipes or the process cannot be made; the board then fails alone.
bool startBoard(Board* board, Board* started, size_t startedCount, BoardRun run, void* context) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  fflush(stdout);
  fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    for (size_t i = 0; i < startedCount; ++i) {
      closeQuietly(&started[i].out);
      closeQuietly(&started[i].err);
    }
    close(out[0]);
    close(err[0]);
    runChild(board, out[1], err[1], run, context);
  }
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return false;
  }
  board->pid = pid;
  board->out = out[0];
  board->err = err[0];
  return true;
}

// Appends what the pipe holds; at its end the descriptor is closed.
void readPipe(int* fd, std::string* into) {
  char buffer[4096];
  const ssize_t count = read(*fd, buffer, sizeof buffer);
  if (count > 0) {
    into->append(buffer, static_cast<size_t>(count));
    return;
  }
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return;
  closeQuietly(fd);
}

size_t terminalWidth() {
  winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultWidth;
}

std::string shownName(const char* port) {
  std::string shown(4 * strlen(port) + 1, '\0');
  showName(shown.data(), shown.size(), port);
  shown.resize(strlen(shown.c_str()));
  return shown;
}

// One line per board, cut to the terminal's width so that none wraps, drawn over the last.
void drawProgress(const Board* boards, size_t count, bool redraw) {
  if (redraw) printf("\033[%zuA", count);
  const size_t width = terminalWidth();
  for (size_t i = 0; i < count; ++i) {
    std::string line = shownName(boards[i].port) + ": " + currentLine(boards[i].output);
    if (line.size() >= width) line.resize(width - 1);
    printf("\r\033[K%s\n", line.c_str());
  }
  fflush(stdout);
}

void eraseProgress(size_t count) {
  printf("\033[%zuA\r\033[J", count);
}

// The board's outcome on standard output, then its messages on standard error, each line
// after the port's name (a message that names the port already keeps its own line).
void tellOutcome(const Board& board) {
  const std::string name = shownName(board.port);
  for (const std::string& line : outcomeLines(board.output))
    printf("%s: %s\n", name.c_str(), line.c_str());
  fflush(stdout);
  for (const std::string& line : linesOf(board.errors)) {
    const std::string shown = asShown(line);
    if (shown.empty()) continue;
    if (startsWith(shown, 0, (name + ":").c_str()))
      fprintf(stderr, "%s\n", shown.c_str());
    else
      fprintf(stderr, "%s: %s\n", name.c_str(), shown.c_str());
  }
}

int exitStatusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return kExitSignalBase + WTERMSIG(waitStatus);
  return kExitFailed;
}

void passOnSignal(int signalFd, const std::vector<Board>& boards, int* caught) {
  signalfd_siginfo info;
  if (read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
  if (*caught == 0) *caught = static_cast<int>(info.ssi_signo);
  for (const Board& board : boards)
    if (board.pid > 0) kill(board.pid, static_cast<int>(info.ssi_signo));
}

// Until every board's pipes have ended.
void gatherOutput(std::vector<Board>* boards, int signalFd, int* caught, bool showProgress) {
  std::vector<pollfd> watched;
  for (;;) {
    watched.clear();
    watched.push_back({signalFd, POLLIN, 0});
    for (Board& board : *boards) {
      watched.push_back({board.out, POLLIN, 0}); // poll skips a -1
      watched.push_back({board.err, POLLIN, 0});
    }
    bool open = false;
    for (size_t i = 1; i < watched.size(); ++i)
      open = open || watched[i].fd != -1;
    if (!open) return;
    if (poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[0].revents != 0) passOnSignal(signalFd, *boards, caught);
    for (size_t i = 0; i < boards->size(); ++i) {
      Board& board = (*boards)[i];
      if (watched[1 + 2 * i].revents != 0) readPipe(&board.out, &board.output);
      if (watched[2 + 2 * i].revents != 0) readPipe(&board.err, &board.errors);
    }
    if (showProgress) drawProgress(boards->data(), boards->size(), true);
  }
}

} // namespace

std::string currentLine(const std::string& output) {
  const std::vector<std::string> lines = linesOf(output);
  for (size_t i = lines.size(); i > 0; --i) {
    const std::string shown = asShown(lines[i - 1]);
    if (!shown.empty()) return shown;
  }
  return "";
}

std::vector<std::string> outcomeLines(const std::string& output) {
  std::vector<std::string> outcome;
  for (const std::string& line : linesOf(output)) {
    const std::string told = withoutProgress(asShown(line));
    if (!told.empty()) outcome.push_back(told);
  }
  return outcome;
}

int runBoards(const char* const* ports, size_t count, BoardRun run, void* context, int signalFd,
              int* caught) {
  *caught = 0;
  std::vector<Board> boards(count);
  for (size_t i = 0; i < count; ++i) {
    boards[i].port = ports[i];
    if (!startBoard(&boards[i], boards.data(), i, run, context)) {
      boards[i].errors = std::string("cannot start its process: ") + strerror(errno) + "\n";
      boards[i].status = kExitFailed;
    }
  }
  const bool showProgress = isatty(STDOUT_FILENO) == 1;
  if (showProgress) drawProgress(boards.data(), count, false);
  gatherOutput(&boards, signalFd, caught, showProgress);
  int highest = 0;
  for (Board& board : boards) {
    if (board.pid > 0) {
      int waitStatus = 0;
      while (waitpid(board.pid, &waitStatus, 0) < 0 && errno == EINTR) {
      }
      board.status = exitStatusOf(waitStatus);
    }
    if (board.status > highest) highest = board.status;
  }
  if (showProgress) eraseProgress(count);
  for (const Board& board : boards)
    tellOutcome(board);
  return highest;
}
