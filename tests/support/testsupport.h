// What the tests share: running a built program as a user would, and scratch files.
#pragma once

#include <string>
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
void writeFile(const std::string& path, const std::string& contents);
bool fileExists(const std::string& path);

// The path of a program on PATH, or "" when it is not installed.
std::string findOnPath(const std::string& program);
