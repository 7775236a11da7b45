// A flash read back, saved as an Intel HEX file that appears only complete: written beside its
// final name and renamed over it at the end, so that a failed read leaves no file behind and
// an existing file of that name untouched.
#pragma once

#include <climits>
#include <cstdint>

constexpr uint32_t kRowSize = 16; // bytes per data record

// The file being written under its temporary name, in the folder of its final name.
struct PendingFile {
  char tempName[NAME_MAX + 1] = ""; // in the folder
  int folderFd = -1;
  int fd = -1;
};

// False when `finalName` exists and is no regular file: a rename would replace the device,
// link or folder instead of writing into it.
bool replaceableFile(const char* finalName);
// Creates the temporary file beside `finalName`, under a name that fits whatever the final one
// is, with the mode of an existing file of that name (and its owner and group, where the
// process may); false, with errno set, when it cannot, and (EACCES) when an existing file may
// not be written, as a shell's ">" would refuse it.
bool createBeside(const char* finalName, PendingFile* file);
// Writes `size` bytes of program flash from physical 0x1D000000 on as Intel HEX: an extended
// linear address record for 0x1D00 and at every 64 KiB, one data record for every 16-byte row
// that holds a byte other than 0xFF, the end-of-file record. False, with errno set, on failure.
bool writeFlashHex(int fd, const uint8_t* flash, uint32_t size);
// Puts the file under its final name once it is safely on disk; on failure (errno set) it is
// removed. Either way the pending file is done.
bool commitFile(PendingFile* file, const char* finalName);
// Removes the temporary file; nothing of the read is left.
void discardFile(PendingFile* file);
