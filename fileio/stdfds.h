// The standard descriptors, made safe before a program opens anything of its own.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that no file or device
// the program opens later takes one of their numbers and receives its messages. False, after
// a message on standard error, when /dev/null cannot be opened.
bool openMissingStandardDescriptors();
