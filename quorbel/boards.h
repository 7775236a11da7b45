// Several boards at once: a process for each port, its output gathered, shown as a progress
// line per board on a terminal, and told at the end as lines that name the port.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Runs in the board's own process with its standard output and error going to the parent;
// the board's exit status.
using BoardRun = int (*)(void* context, const char* port);

// Every port's run at once. The stop signals (already blocked, and read from `signalFd`) are
// passed on to every board. The highest status of any board, 0 when all succeeded; the signal
// that stopped the run in `caught` (0 for none).
int runBoards(const char* const* ports, size_t count, BoardRun run, void* context, int signalFd,
              int* caught);

// What a board's standard output tells once it has ended: its lines without the prompt and the
// bars of dots that a terminal would have overwritten or that lead to the outcome.
std::vector<std::string> outcomeLines(const std::string& output);
// The line a terminal would show last of that output, while the board is at work.
std::string currentLine(const std::string& output);
