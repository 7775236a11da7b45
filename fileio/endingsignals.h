// The signals whose default action ends the process: what a tool catches to give back what it
// holds (a port, a temporary file) before it ends.
#pragma once

#include <csignal>

// Those that come from outside the process (the terminal, another program, a timer, a limit),
// the real-time ones among them; not SIGKILL, which none can catch, nor SIGPIPE, which the
// process's own output brings on.
sigset_t signalsFromOutside();

// All of them but SIGKILL: those from outside, SIGPIPE and the process's own faults.
sigset_t everyEndingSignal();
