// Whether a --link path already leads to a board that another talvorin-sim plays.
#pragma once

#include <sys/types.h>

// The process id of another running talvorin-sim that serves the pseudo-terminal `linkPath`
// is a symbolic link to; 0 when there is none (no link, a stale one, another kind of target).
pid_t simServingLink(const char* linkPath);
