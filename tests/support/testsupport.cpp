// Running built programs as a user would, and temporary files and folders for the tests.
#include "testsupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

void drain(int fd, std::string* into, bool* open) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0)
    into->append(buffer, static_cast<size_t>(n));
  else if (n == 0 || errno != EINTR)
    *open = false;
}

// In the child, once its standard streams are in place: the folder, the environment and the
// program itself. 126 when the folder is not there, 127 when the program cannot be run.
[[noreturn]] void execInChild(const std::vector<std::string>& argv, const std::string& cwd,
                              const std::vector<std::string>& env) {
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  for (const std::string& setting : env)
    putenv(strdup(setting.c_str()));
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execve(args[0], args.data(), environ);
  _exit(127);
}

int statusOf(int raw) {
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// The parent's end of a pipe (or -1) and the descriptor the child's stream is to become; both
// close on exec, so that other programs the test starts do not hold them open.
struct StreamEnds {
  int parent = -1;
  int child = -1;
};

StreamEnds openSink(const Sink& sink) {
  StreamEnds ends;
  int fds[2];
  switch (sink.kind) {
  case Sink::Kind::kDiscarded: ends.child = open("/dev/null", O_WRONLY | O_CLOEXEC); break;
  case Sink::Kind::kFile:
    ends.child = open(sink.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    break;
  case Sink::Kind::kPipe:
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    ends = {fds[0], fds[1]};
    break;
  case Sink::Kind::kUnreadPipe:
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    close(fds[0]);
    ends.child = fds[1];
    break;
  }
  if (ends.child < 0) throw std::runtime_error("cannot open " + sink.path);
  return ends;
}

using Clock = std::chrono::steady_clock;

} // namespace

RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd,
                     const std::string& input, const std::vector<std::string>& env) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      close(fd);
    execInChild(argv, cwd, env);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);

  RunResult result;
  size_t written = 0;
  bool outOpen = true, errOpen = true, inOpen = true;
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    close(in[1]);
    inOpen = false;
  }
  while (outOpen || errOpen) {
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (!outOpen) fds[0].fd = -1;
    if (!errOpen) fds[1].fd = -1;
    if (!inOpen) fds[2].fd = -1;
    if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) drain(out[0], &result.out, &outOpen);
    if (fds[1].revents) drain(err[0], &result.err, &errOpen);
    if (inOpen && fds[2].revents) {
      const ssize_t n = write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 || written == input.size()) {
        close(in[1]);
        inOpen = false;
      }
    }
  }
  if (inOpen) close(in[1]);
  close(out[0]);
  close(err[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = statusOf(status);
  return result;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const Sink& out,
                                     const Sink& err, const std::vector<std::string>& env,
                                     const std::string& cwd)
    : outPath_(out.path) {
  const StreamEnds outEnds = openSink(out);
  const StreamEnds errEnds = openSink(err);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(in, 0);
    dup2(outEnds.child, 1);
    dup2(errEnds.child, 2);
    execInChild(argv, cwd, env);
  }
  close(outEnds.child);
  close(errEnds.child);
  outFd_ = outEnds.parent;
  errFd_ = errEnds.parent;
  if (errFd_ >= 0) fcntl(errFd_, F_SETFL, O_NONBLOCK);
}

BackgroundProgram::~BackgroundProgram() {
  if (running()) killAndReap();
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

std::string BackgroundProgram::readOutputLine() {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = read(outFd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || c == '\n') return line;
    line += c;
  }
}

std::string BackgroundProgram::errorsSoFar() {
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(errFd_, buffer, sizeof buffer)) > 0)
    errors_.append(buffer, static_cast<size_t>(n));
  return errors_;
}

bool BackgroundProgram::waitForOutput(const std::string& text, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (readFile(outPath_).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void BackgroundProgram::signal(int number) {
  if (running()) kill(pid_, number);
}

int BackgroundProgram::wait(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (running()) {
    int raw = 0;
    rusage usage{};
    const pid_t done = wait4(pid_, &raw, WNOHANG, &usage);
    if (done == pid_) {
      status_ = statusOf(raw);
      cpuSeconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    } else if (Clock::now() >= deadline) {
      return -1;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return status_;
}

int BackgroundProgram::stop(int number, int ms) {
  signal(number);
  if (wait(ms) >= 0) return status_;
  killAndReap();
  return -1;
}

void BackgroundProgram::killAndReap() {
  kill(pid_, SIGKILL);
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  status_ = statusOf(raw);
}

long voluntarySwitches(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

namespace {

// The state letter of /proc/PID/stat: 'S' for an interruptible sleep.
char processState(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = stat.rfind(')'); // the command's name may hold blanks and parentheses
  return name != std::string::npos && name + 2 < stat.size() ? stat[name + 2] : '?';
}

// 1 when `pid` is in poll or ppoll without a timeout, 0 when it is in anything else or
// running, -1 when /proc/PID/syscall cannot be read.
int blockedWithoutTimeout(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, fds, count, timeout;
  if (!(file >> number)) return -1;
  if (!(file >> fds >> count >> timeout)) return 0; // "running"
  const long call = std::stol(number);
  const unsigned long long limit = std::stoull(timeout, nullptr, 16);
#ifdef SYS_poll
  if (call == SYS_poll) return (limit & 0xFFFFFFFF) == 0xFFFFFFFF ? 1 : 0; // a timeout of -1
#endif
  if (call == SYS_ppoll) return limit == 0 ? 1 : 0; // no timespec
  return 0;
}

} // namespace

bool waitUntilIdle(pid_t pid, long switches, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (processState(pid) == 'S' && voluntarySwitches(pid) > switches &&
        blockedWithoutTimeout(pid) != 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool waitUntilBlockedAgain(pid_t pid, long switches, int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < deadline) {
    if (voluntarySwitches(pid) > switches) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/talvorin-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  const std::string command = "rm -rf '" + path_ + "'";
  if (system(command.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

std::string deepName(int dirFd, size_t length) {
  std::string name;
  while (length - name.size() > 210) {
    name += std::string(200, 'd');
    mkdirat(dirFd, name.c_str(), 0755);
    name += '/';
  }
  return name + std::string(length - name.size(), 'p');
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << contents;
}

bool fileExists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

FILE* tmpfileOf(const std::string& contents) {
  FILE* file = tmpfile();
  if (file == nullptr || fwrite(contents.data(), 1, contents.size(), file) != contents.size())
    throw std::runtime_error("tmpfile");
  rewind(file);
  return file;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(d))
      if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
        names.push_back(entry->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string findOnPath(const std::string& program) {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string hexRecord(uint8_t type, uint32_t address, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> fields{static_cast<uint8_t>(bytes.size()),
                              static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                              type};
  fields.insert(fields.end(), bytes.begin(), bytes.end());
  std::string line = ":";
  uint8_t sum = 0;
  char digits[3];
  for (uint8_t byte : fields) {
    snprintf(digits, sizeof digits, "%02X", byte);
    line += digits;
    sum = static_cast<uint8_t>(sum + byte);
  }
  snprintf(digits, sizeof digits, "%02X", static_cast<uint8_t>(-sum));
  return line + digits + "\n";
}

std::string hexUpperAddress(uint16_t upper) {
  return hexRecord(4, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}

std::string hexFileOfWords(const std::vector<uint32_t>& words, uint32_t physical,
                           size_t wordsPerRecord) {
  std::string hex;
  uint32_t upper = UINT32_MAX;
  for (size_t i = 0; i < words.size(); i += wordsPerRecord) {
    const uint32_t address = physical + static_cast<uint32_t>(4 * i);
    if (address >> 16 != upper) {
      upper = address >> 16;
      hex += hexUpperAddress(static_cast<uint16_t>(upper));
    }
    std::vector<uint8_t> bytes;
    for (size_t k = i; k < words.size() && k < i + wordsPerRecord; ++k)
      for (int b = 0; b < 4; ++b)
        bytes.push_back(static_cast<uint8_t>(words[k] >> (8 * b)));
    hex += hexRecord(0, address, bytes);
  }
  return hex + kHexEndOfFile;
}

std::vector<uint8_t> countingBytes(size_t count, uint8_t first) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i)
    bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

std::map<uint32_t, uint8_t> hexBytesByAddress(const std::string& text) {
  std::map<uint32_t, uint8_t> bytes;
  std::istringstream lines(text);
  uint32_t upper = 0;
  const auto field = [](const std::string& line, size_t at, size_t digits) {
    return static_cast<uint32_t>(std::stoul(line.substr(at, digits), nullptr, 16));
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 11 || line[0] != ':') continue;
    const uint32_t count = field(line, 1, 2), offset = field(line, 3, 4), type = field(line, 7, 2);
    if (type == 4) upper = field(line, 9, 4);
    if (type != 0) continue;
    for (uint32_t i = 0; i < count; ++i)
      bytes[(upper << 16) + offset + i] = static_cast<uint8_t>(field(line, 9 + 2 * i, 2));
  }
  return bytes;
}

std::string rewrittenHex(const std::string& text, const HexLayout& layout) {
  const auto withEnd = [&layout](std::string record) {
    record.pop_back(); // its "\n"
    return record + layout.lineEnd;
  };
  const std::map<uint32_t, uint8_t> bytes = hexBytesByAddress(text);
  std::string out;
  uint32_t upper = UINT32_MAX;
  for (auto at = bytes.begin(); at != bytes.end();) {
    const uint32_t first = at->first;
    std::vector<uint8_t> record;
    // A run of consecutive addresses inside one 64 KiB, at most the record's size.
    while (at != bytes.end() && at->first == first + record.size() &&
           at->first >> 16 == first >> 16 && record.size() < layout.bytesPerRecord) {
      record.push_back(at->second);
      ++at;
    }
    if (first >> 16 != upper || layout.upperEveryRecord) {
      upper = first >> 16;
      out += withEnd(hexUpperAddress(static_cast<uint16_t>(upper)));
    }
    out += withEnd(hexRecord(0, first, record));
  }
  if (layout.startAddress) out += withEnd(hexRecord(5, 0, {0xBF, 0xC0, 0x00, 0x00}));
  return out + withEnd(kHexEndOfFile);
}

std::vector<HexLayout> rewriteLayouts() {
  return {
      {"8 bytes a record", 8, "\n", false, true},
      {"32 bytes a record, CR LF", 32, "\r\n", false, true},
      {"255 bytes a record", 255, "\n", false, false},
      {"255 bytes a record, CR LF", 255, "\r\n", false, true},
      {"the upper address before every record", 255, "\r\n", true, true},
  };
}
