// kestrin's messages on standard output and standard error.
#include "listing/messages.h"

#include <cstdarg>
#include <cstdio>

void say(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      putchar(*p);
      continue;
    }
    const char conversion = *++p;
    if (conversion == 's') {
      showName(stdout, va_arg(arguments, const char*));
    } else if (conversion == 'u') {
      printf("%u", va_arg(arguments, unsigned));
    } else {
      putchar('%');
      if (conversion == '\0') break;
    }
  }
  va_end(arguments);
}

void note(const char* text) {
  if (*text == '\0') return;
  fflush(stdout);
  fputs(text, stderr);
}
