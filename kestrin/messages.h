// kestrin's messages, with the file names in them shown so that no name can move the cursor,
// recolour the terminal or pass for another line of the message.
#pragma once

#include <cstddef>

// Whether `name` holds anything but printable ASCII and well-formed UTF-8 characters from
// U+00A0 on: a control character (C0, DEL or C1, raw or in UTF-8) or a byte of no character.
bool needsEscapes(const char* name);

// `name` as messages show it, written into `shown` (`size` bytes, at least 1): as it is, or,
// when it needs escapes, as the inside of a C string literal (\e as \033, \n, \t, \\, \", a byte
// of no character in octal). Cut short when `size` is too small; four times the name's length
// and one always suffice.
const char* showName(char* shown, size_t size, const char* name);

// printf to standard output for a message, each %s argument shown as showName shows it. Takes
// %s, %u and %% only.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
