// A file that takes its name only once it is complete: written under a temporary name in the
// folder of its final name and renamed over it (or its name exchanged with an older file's, which
// is then removed), so that a run that fails, on a full disk or by a stop signal, leaves an
// older file of that name as it was and no new file behind.
#pragma once

#include <climits>
#include <sys/stat.h>

// How a tool's replacements are made.
struct ReplacementStyle {
  // The temporary's name: this and six random characters; nullptr: the final name's first
  // characters, as many as the folder's longest name leaves room for, "." and six random ones.
  const char* tempPrefix;
  // On disk before the rename, new or not: for a file that cannot be made again. Without it, the
  // rename still leaves either the older file or the new one whole, as long as the system runs.
  bool syncBeforeRename;
};

// A replacement under way. Its storage must last until it is committed or discarded: a stop
// signal removes the temporary file through it.
struct Replacement {
  int folderFd = -1;                 // the final name's folder, for calls relative to it
  int fd = -1;                       // the temporary file, open for writing, or -1
  char tempName[NAME_MAX + 1] = "";  // in the folder, or "" once done
  char finalName[NAME_MAX + 1] = ""; // in the folder
  bool syncBeforeRename = false;     // as the style asks
};

// Creates the temporary file that is to replace `path`: with the mode of the older file
// `existing` and, where the process may, its owner and group, else its group, or as any new file
// when `existing` is null; removed should a stop signal end the run. False, with errno set, when
// it cannot be created, also (EACCES) when the older file may not be written, as a shell's ">"
// would refuse it, and (EPERM) when a sticky folder such as /tmp lets no one but its owner
// replace it.
bool createReplacement(const char* path, const struct stat* existing, const ReplacementStyle& style,
                       Replacement* replacement);

// Puts the replacement on disk where it must be before the rename; false, with errno set.
bool syncReplacement(const Replacement& replacement);

// Puts the replacement under its final name: synced and closed first unless its descriptor was
// closed already (fd -1). On failure (errno set) it is removed. Either way it is done.
bool commitReplacement(Replacement* replacement);

// Closes and removes the replacement, if any is under way; the older file stays as it was.
void discardReplacement(Replacement* replacement);

// Whether `name` is absent or a regular file, not followed through a link: the one kind of name
// that a rename replaces as a write into it would, for a tool that refuses links.
bool regularOrAbsent(const char* name);

// Follows `name` through its symbolic links to the name of the file they end at, which need not
// exist, into `target` (PATH_MAX bytes), for a tool that replaces the file a link leads to and
// keeps the link. False, with errno set, on a loop or a name too long.
bool followLinks(const char* name, char* target);

// Whether `a` and `b`, each followed through its links, name the same entry of the same folder,
// whether or not a file is there.
bool samePlace(const char* a, const char* b);
