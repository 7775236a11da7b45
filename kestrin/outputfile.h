// The listing's file. A regular file is replaced whole: the listing is written to a temporary
// file in the folder of the file that the output's name leads to through its links, and renamed
// over that file only once complete and on disk, so that a run that fails, on a full disk or by
// a stop signal, leaves the older listing as it was. A device, a FIFO, or a file whose folder
// takes no new file, is written in place.
#pragma once

#include <climits>
#include <cstdio>
#include <sys/stat.h>

struct OutputFile {
  FILE* file;
  bool toEmpty;          // an older regular file written in place: emptied once the listing begins
  char target[PATH_MAX]; // the file that the output's name leads to, which need not exist
  char tempName[PATH_MAX]; // the replacement under way, or ""
  bool replacesOlder;      // the replacement takes an older file's place: on disk before it does
};

// Follows `name` through its symbolic links to the name of the file they end at, which need not
// exist, into `target` (PATH_MAX bytes). False, with errno set, on a loop or a name too long.
bool followLinks(const char* name, char* target);

// Whether `a` and `b`, each followed through its links, name the same entry of the same folder,
// whether or not a file is there.
bool samePlace(const char* a, const char* b);

// Whether the older file `existing` at `target` may be replaced by another: not in a folder that
// lets no one but a file's owner replace it (a sticky folder such as /tmp) when it is another's.
bool replaceable(const char* target, const struct stat& existing);

// Creates the temporary file that is to replace `output->target`: with the mode of the older
// file `existing` and, where the process may, its owner and group, or as a new file when
// `existing` is null, and removed again should a stop signal end the run. False, with errno set,
// when it cannot be created.
bool createReplacement(OutputFile* output, const struct stat* existing);

// Whether createReplacement's failure `error` says that the folder takes no new file, so that
// an older file is better written in place.
bool folderTakesNoNewFile(int error);

// Has the system start writing what `file` holds so far to disk, while the listing goes on, so
// that finishOutput's wait for it is short; nothing for what is no regular file.
void startWriteback(FILE* file);

// Ends the listing: a replacement is put on disk and renamed over the target. False, with errno
// set, when a write failed; a replacement is then removed and the target left as it was.
bool finishOutput(OutputFile* output);

// Closes the output of a run that fails before its listing begins; a replacement is removed.
void abandonOutput(OutputFile* output);
