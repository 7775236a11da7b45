// kestrin's messages, with the file names in them shown as both tools show names.
#pragma once

#include "shownname.h"

// printf to standard output for a message, each %s argument shown as showName shows it. Takes
// %s, %u and %% only.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `text` on standard error, after what standard output holds so far: the lines of both keep
// their order on a terminal. Nothing for "".
void note(const char* text);
