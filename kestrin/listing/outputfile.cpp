// The listing's file: a replacement of an older file, or written in place.
#include "listing/outputfile.h"

#include <cerrno>

namespace {

// Hidden and short: it fits wherever the output's name does. A listing is made again from its
// inputs, so it does not wait for the disk: the rename alone keeps the older one whole until the
// new one is complete.
constexpr ReplacementStyle kListingStyle = {".kestrin-", false};

} // namespace

bool replaceTarget(OutputFile* output, const struct stat* existing) {
  if (!createReplacement(output->target, existing, kListingStyle, &output->replacement))
    return false;
  output->toEmpty = false;
  output->file = fdopen(output->replacement.fd, "wb");
  if (output->file != nullptr) return true;
  const int error = errno;
  discardReplacement(&output->replacement);
  errno = error;
  return false;
}

bool folderTakesNoNewFile(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

bool finishOutput(OutputFile* output) {
  Replacement* replacement = &output->replacement;
  const bool replacing = replacement->tempName[0] != '\0';
  bool done = ferror(output->file) == 0;
  int error = done ? 0 : errno != 0 ? errno : EIO; // a failed write left its reason
  // kListingStyle waits for no sync before the rename: the stream may close the file first.
  if (fclose(output->file) != 0 && done) {
    done = false;
    error = errno;
  }
  output->file = nullptr;
  replacement->fd = -1; // closed with its stream
  if (done && replacing && !commitReplacement(replacement)) {
    done = false;
    error = errno;
  }
  discardReplacement(replacement);
  errno = error;
  return done;
}

void abandonOutput(OutputFile* output) {
  fclose(output->file);
  output->file = nullptr;
  output->replacement.fd = -1; // closed with its stream
  discardReplacement(&output->replacement);
}
