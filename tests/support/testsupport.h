// What the tests share: running a built program as a user would, in the foreground or in the
// background, scratch files, and Intel HEX text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct RunResult {
  int status = -1; // exit status, or 128 + signal number
  std::string out; // standard output
  std::string err; // standard error
};

// Runs `argv` in `cwd` (empty: the current folder) with `input` on its standard input and
// `env` ("NAME=value") added to the environment; waits for it to end.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                     const std::string& input = "", const std::vector<std::string>& env = {});

// Where a background program's standard output or error goes.
struct Sink {
  enum class Kind {
    kDiscarded,  // /dev/null
    kFile,       // a file, made afresh
    kPipe,       // a pipe that the test reads
    kUnreadPipe, // a pipe whose reader is gone before the program starts
  };
  static Sink discarded() { return {Kind::kDiscarded, ""}; }
  static Sink file(const std::string& path) { return {Kind::kFile, path}; }
  static Sink pipe() { return {Kind::kPipe, ""}; }
  static Sink unreadPipe() { return {Kind::kUnreadPipe, ""}; }

  Kind kind;
  std::string path; // of the file
};

// A program started in the background with its standard input from /dev/null, ended (killed
// if need be) when the object goes.
class BackgroundProgram {
public:
  // Starts `argv` in `cwd` (empty: the current folder) with `env` ("NAME=value") added to the
  // environment.
  BackgroundProgram(const std::vector<std::string>& argv, const Sink& out, const Sink& err,
                    const std::vector<std::string>& env = {}, const std::string& cwd = "");
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // The next line of standard output (a pipe) without its '\n'; waits for it or for the end.
  std::string readOutputLine();
  // What standard error (a pipe) has brought so far, without waiting.
  std::string errorsSoFar();
  // True once the file that standard output goes to holds `text`, within `ms`.
  bool waitForOutput(const std::string& text, int ms = 10000);

  void signal(int number);
  // The exit status (128 + the signal that killed it), or -1 when it is still running after
  // `ms`: it is left running.
  int wait(int ms = 20000);
  // Sends `number` and waits up to `ms`; still running then, it is killed and -1 returned.
  int stop(int number, int ms = 20000);
  bool running() const { return status_ < 0; }
  double cpuSeconds() const { return cpuSeconds_; } // user and system time, once it has ended
  pid_t pid() const { return pid_; }

private:
  void killAndReap();

  pid_t pid_ = -1;
  int status_ = -1;
  double cpuSeconds_ = 0;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string outPath_;
  std::string errors_;
};

// ---- Processes that wait ----
// A test that must know that a program has taken in what it was sent, or is waiting for
// something, asks the kernel instead of waiting a while: /proc tells where a process blocks.

// How often process (or thread) `pid` has blocked so far; -1 when /proc does not tell.
long voluntarySwitches(pid_t pid);

// Waits up to `ms` until `pid` blocks in poll or ppoll without a timeout, after more than
// `switches` blocks: it has dealt with everything it was woken for and plans nothing until
// input comes. A program that never does so (a timer still set, a busy loop) gives false.
// Where /proc/PID/syscall cannot be read, any interruptible sleep counts.
bool waitUntilIdle(pid_t pid, long switches = -1, int ms = 10000);

// Waits up to `ms` until `pid` has blocked more than `switches` times: whatever it was doing
// when `switches` was read has come to an end.
bool waitUntilBlockedAgain(pid_t pid, long switches, int ms = 10000);

// A fresh folder below the system's temporary folder, removed with all it holds.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

std::string readFile(const std::string& path);
// A name of `length` characters relative to the folder `dirFd`: folders of 200 characters, made
// there, and a file name of at least 10 in the last, the rest of the length; a whole path that
// long would not fit.
std::string deepName(int dirFd, size_t length);
void writeFile(const std::string& path, const std::string& contents);
bool fileExists(const std::string& path);
// An anonymous temporary file holding `contents`, NUL characters too, to be read from its start;
// it goes with fclose.
FILE* tmpfileOf(const std::string& contents);
// The names in `folder` but "." and "..", sorted; none when it cannot be read.
std::vector<std::string> namesIn(const std::string& folder);

// The path of a program on PATH, or "" when it is not installed.
std::string findOnPath(const std::string& program);

// ---- Intel HEX text ----

constexpr char kHexEndOfFile[] = ":00000001FF\n";

// One record, ending in "\n": its byte count, the low 16 bits of `address`, `type`, `bytes`
// and the checksum, in upper-case hexadecimal.
std::string hexRecord(uint8_t type, uint32_t address, const std::vector<uint8_t>& bytes);
// The extended linear address record that gives the records after it their upper 16 bits.
std::string hexUpperAddress(uint16_t upper);
// A whole file of 32-bit words from the physical address `physical` on, as the PIC32 tool
// chain writes it: an extended linear address record for every 64 KiB, data records of
// `wordsPerRecord` words, least significant byte first, and the end-of-file record.
std::string hexFileOfWords(const std::vector<uint32_t>& words, uint32_t physical,
                           size_t wordsPerRecord = 4);
// `count` bytes counting up from `first`, wrapping at 256.
std::vector<uint8_t> countingBytes(size_t count, uint8_t first = 0);

// Every data byte of a HEX text by its full address (extended linear addresses applied, records
// after the end-of-file record included, as the programmer loads them).
std::map<uint32_t, uint8_t> hexBytesByAddress(const std::string& text);

// How a tool that rewrites HEX files (srec_cat, objcopy) may lay out the same bytes.
struct HexLayout {
  std::string name;
  size_t bytesPerRecord; // 1 to 255; a record also ends at a gap and at every 64 KiB
  std::string lineEnd;   // "\n" or "\r\n"
  bool upperEveryRecord; // an extended linear address record before every data record
  bool startAddress;     // a start linear address record before the end-of-file record
};

// The bytes of `text` again, sorted by address, in `layout`.
std::string rewrittenHex(const std::string& text, const HexLayout& layout);

// What srec_cat makes of a program with -output_block_size 8, 32 and 255, with -crlf and with
// -address-length=4, and objcopy's start address at the end.
std::vector<HexLayout> rewriteLayouts();
