// The listing's file. A regular file is replaced whole: the listing is written to a temporary
// file in the folder of the file that the output's name leads to through its links, and renamed
// over that file only once complete (without waiting for the disk), so that a run that fails, on a
// full disk or by a stop signal, leaves the older listing as it was. A device, a FIFO, or a file
// whose folder takes no new file, is written in place.
#pragma once

#include <climits>
#include <cstdio>
#include <sys/stat.h>

#include "replacement.h"

struct OutputFile {
  FILE* file;
  bool toEmpty;          // an older regular file written in place: emptied once the listing begins
  char target[PATH_MAX]; // the file that the output's name leads to, which need not exist
  Replacement replacement; // the replacement under way, if any
};

// Creates the temporary file that is to replace `output->target`, as a listing's (see
// createReplacement), with the older file `existing` there or null. False, with errno set, when
// it cannot be created.
bool replaceTarget(OutputFile* output, const struct stat* existing);

// Whether replaceTarget's failure `error` says that the folder takes no new file, so that an
// older file is better written in place.
bool folderTakesNoNewFile(int error);

// Ends the listing: a replacement is renamed over the target. False, with errno
// set, when a write failed; a replacement is then removed and the target left as it was.
bool finishOutput(OutputFile* output);

// Closes the output of a run that fails before its listing begins; a replacement is removed.
void abandonOutput(OutputFile* output);
