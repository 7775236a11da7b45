// The signals whose default action ends the process, by where they come from.
#include "endingsignals.h"

namespace {

constexpr int kFromOutside[] = {
    SIGHUP,    // the terminal hung up
    SIGINT,    // Ctrl-C
    SIGQUIT,   // Ctrl-backslash
    SIGTERM,   // kill's own
    SIGUSR1,   // another program's
    SIGUSR2,   // another program's
    SIGALRM,   // a timer of real time
    SIGVTALRM, // a timer of the time run
    SIGPROF,   // a timer of a profiler
    SIGXCPU,   // ulimit -t
    SIGXFSZ,   // ulimit -f, where it is not ignored
    SIGPOLL,   // a descriptor ready
#ifdef SIGSTKFLT
    SIGSTKFLT, // Linux's unused coprocessor stack fault
#endif
#ifdef SIGPWR
    SIGPWR, // a power failure
#endif
};

// A run that fails on one of these must not leave its file behind either.
constexpr int kOwnFaults[] = {
    SIGABRT, // abort(), also on a failed check of the C++ library's
    SIGSEGV, // a bad memory access
    SIGBUS,  // a fault on a mapped file
    SIGILL,  // an illegal instruction
    SIGFPE,  // an arithmetic fault
    SIGTRAP, // a breakpoint with no debugger
    SIGSYS,  // a system call refused
};

} // namespace

sigset_t signalsFromOutside() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int number : kFromOutside)
    sigaddset(&signals, number);
  // Their numbers are known only at run time; the C library keeps the lowest few for itself.
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
    sigaddset(&signals, number);
  return signals;
}

sigset_t everyEndingSignal() {
  sigset_t signals = signalsFromOutside();
  sigaddset(&signals, SIGPIPE); // output into a pipe whose reader ended
  for (int number : kOwnFaults)
    sigaddset(&signals, number);
  return signals;
}
