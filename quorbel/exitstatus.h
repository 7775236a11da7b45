// quorbel's exit statuses, which the run of one board and the gathering of several both give.
#pragma once

enum ExitStatus : int {
  kExitSuccess = 0,
  kExitUsage = 1,
  kExitFailed = 2, // the operation failed
  kExitNoPort = 3,
  kExitSignalBase = 128, // plus the signal that stopped the run
};
