// quorbel run as a user runs it, against a pseudo-terminal or the simulated board, with bounds
// that turn a programmer waiting for ever into a failed test.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "modemlines.h"
#include "testsupport.h"

// The signals whose default action ends a process, and that come from outside it: each must
// end a run as Ctrl-C does, its port given back and no file of its own left behind.
inline std::vector<int> endingSignals() {
  return {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,   SIGALRM,  SIGVTALRM,
          SIGPROF, SIGXCPU, SIGXFSZ, SIGPOLL, SIGPWR,  SIGSTKFLT, SIGRTMIN, SIGRTMAX};
}

// A program in the background whose outputs go to files (or, with no output file, to a pipe
// that nobody reads); a test must never hang on it.
class Process : public BackgroundProgram {
public:
  Process(const std::vector<std::string>& argv, const std::string& outPath,
          const std::string& errPath, const std::vector<std::string>& env = {},
          const std::string& cwd = "")
      : BackgroundProgram(argv, outPath.empty() ? Sink::unreadPipe() : Sink::file(outPath),
                          Sink::file(errPath), env, cwd) {}

  // The exit status (128 + the signal that killed it), or -1 and a failure when it is still
  // running after `ms`; it is killed when the test ends.
  int wait(int ms = 20000) {
    const int status = BackgroundProgram::wait(ms);
    if (status < 0) ADD_FAILURE() << "still running after " << ms << " ms";
    return status;
  }
};

// runProgram with a bound: a programmer that waits for a board that never answers fails the
// test instead of hanging it.
inline RunResult runBounded(const std::vector<std::string>& argv, const std::string& cwd,
                            const std::vector<std::string>& env = {}) {
  TempDir outputs;
  RunResult result;
  {
    Process process(argv, outputs.file("out"), outputs.file("err"), env, cwd);
    result.status = process.wait();
  }
  result.out = readFile(outputs.file("out"));
  result.err = readFile(outputs.file("err"));
  return result;
}

// talvorin-sim on its own pseudo-terminal, with its files in `folder` (made if need be): the
// log of every request, and the flash, which it saves when it ends. Ended when the test ends,
// or before by savedFlash().
class SimulatedBoard {
public:
  SimulatedBoard(const TempDir& dir, const std::vector<std::string>& options)
      : SimulatedBoard(dir.path(), options) {}
  SimulatedBoard(const std::string& folder, const std::vector<std::string>& options)
      : folder_(folder) {
    mkdir(folder.c_str(), 0755);
    std::vector<std::string> argv{SIM_BIN, "--log", file("requests"), "--save", flashFile()};
    argv.insert(argv.end(), options.begin(), options.end());
    process_ = std::make_unique<Process>(argv, file("sim.out"), file("sim.err"));
    if (!process_->waitForOutput("\n")) ADD_FAILURE() << "talvorin-sim did not start";
    path_ = readFile(file("sim.out"));
    path_.resize(path_.find('\n'));
  }
  ~SimulatedBoard() { finish(); }
  SimulatedBoard(const SimulatedBoard&) = delete;
  SimulatedBoard& operator=(const SimulatedBoard&) = delete;

  const std::string& path() const { return path_; }
  std::string requests() const { return readFile(file("requests")); }
  std::string flashFile() const { return file("flash.hex"); }
  // Ends the board and gives the HEX file of its flash.
  std::string savedFlash() {
    finish();
    return readFile(flashFile());
  }

private:
  std::string file(const std::string& name) const { return folder_ + "/" + name; }
  void finish() {
    if (!process_->running()) return;
    process_->signal(SIGTERM);
    if (process_->wait() != 0) ADD_FAILURE() << "talvorin-sim: " << readFile(file("sim.err"));
  }

  std::string folder_;
  std::string path_;
  std::unique_ptr<Process> process_;
};

class Quorbel : public testing::Test {
protected:
  RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{QUORBEL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return runBounded(argv, dir.path(), env);
  }

  std::unique_ptr<Process> start(const std::vector<std::string>& args,
                                 const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{QUORBEL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(argv, dir.file("quorbel.out"), dir.file("quorbel.err"), env,
                                     dir.path());
  }
  std::string out() const { return readFile(dir.file("quorbel.out")); }
  std::string err() const { return readFile(dir.file("quorbel.err")); }

  TempDir dir;
};

// The RTS pulses in the interposer's log: each as its assert and release times.
inline std::vector<std::pair<long long, long long>> resetPulses(const std::string& logPath) {
  std::vector<std::pair<long long, long long>> pulses;
  long long asserted = -1;
  for (const ModemLineEvent& event : modemLineLog(logPath)) {
    if (event.what == "RTS 1") asserted = event.microseconds;
    if (event.what == "RTS 0" && asserted >= 0) {
      pulses.push_back({asserted, event.microseconds});
      asserted = -1;
    }
  }
  return pulses;
}

// True when another process could take the port's lock: quorbel let it go.
inline bool lockIsFree(const std::string& port) {
  const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) close(fd);
  return free;
}

inline std::string settingsText(const std::string& path) {
  termios settings{};
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  tcgetattr(fd, &settings);
  close(fd);
  return std::string(reinterpret_cast<const char*>(&settings), sizeof settings);
}

class AgainstTheSimulatedBoard : public Quorbel {
protected:
  // The board greets only after a reset pulse that the interposer reports.
  std::vector<std::string> boardOptions(std::vector<std::string> options = {}) {
    options.insert(options.end(), {"--reset-fifo", dir.file("reset")});
    return options;
  }
  std::vector<std::string> programmerEnvironment() {
    return modemLinesEnvironment(
        {"TALVORIN_RESET_FIFO=" + dir.file("reset"), "TALVORIN_MODEMLINES_LOG=" + dir.file("rts")});
  }
  // quorbel on the board's terminal, in `cwd` (the test's folder unless given).
  RunResult runOn(const SimulatedBoard& board, std::vector<std::string> args,
                  const std::string& cwd = "") {
    std::vector<std::string> argv{QUORBEL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-p", board.path()});
    return runBounded(argv, cwd.empty() ? dir.path() : cwd, programmerEnvironment());
  }
};
