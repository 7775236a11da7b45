// Whether a --link path may become the board's link: what stands there, and whether it leads
// to a board that another talvorin-sim plays.
#pragma once

#include <cstddef>
#include <sys/types.h>

// The process id of another running talvorin-sim that serves the pseudo-terminal `linkPath`
// is a symbolic link to; 0 when there is none (no link, a stale one, another kind of target).
pid_t simServingLink(const char* linkPath);

enum class LinkPlace {
  kFree,     // nothing there
  kLeftOver, // a board's link left behind: to a /dev/pts/N that is gone or is `ownTerminal`
  kTaken,    // anything else: a file, a folder, a device, any other symbolic link
};

// What stands at `linkPath`; a board's link is a symbolic link to its /dev/pts/N, and one that
// outlived its board leads nowhere, or to the terminal the next board was given.
LinkPlace linkPlace(const char* linkPath, const char* ownTerminal);
// What stands at `path`, in words: "a file", "a folder", "a symbolic link to TARGET"...
void describePath(const char* path, char* text, size_t size);
// True while `linkPath` is still a symbolic link to `target`.
bool linksTo(const char* linkPath, const char* target);
