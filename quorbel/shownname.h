// Names as quorbel's messages show them. A port or file name may hold control characters or
// terminal escape sequences, which printed raw would act on the user's terminal.
#pragma once

#include <cstdio>

// Writes `name` to `out`: printable ASCII and well-formed UTF-8 as they are; the backslash,
// the double quote, control characters (C0, DEL and C1) and bytes that are no UTF-8 as C
// escapes: \n, \t and the like where C has one, else three octal digits (\033).
void showName(FILE* out, const char* name);
