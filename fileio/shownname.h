// File and port names as the messages of both tools show them, so that no name can move the
// cursor, recolour the terminal, or pass for another line or another part of the message.
#pragma once

#include <cstddef>
#include <cstdio>

// Whether `name` shows otherwise than as it is: it holds a backslash, a double quote, a control
// character (C0, DEL or C1, raw or in UTF-8) or a byte of no character.
bool needsEscapes(const char* name);

// Writes `name` to `out`: printable ASCII and well-formed UTF-8 characters from U+00A0 on as they
// are; the backslash, the double quote, control characters and bytes of no character as the
// inside of a C string literal (\n, \t and the like where C has one, else three octal digits:
// \033), so that a name in quotes ends only at its closing quote.
void showName(FILE* out, const char* name);

// The same into `shown` (`size` bytes, at least 1), cut short between escapes when `size` is too
// small; four times the name's length and one always suffice.
const char* showName(char* shown, size_t size, const char* name);
