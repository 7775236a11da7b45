// Any bytes as a HEX file loaded into quorbel's flash image. Loading must stay inside the image,
// and loading the same file again must give the same image: nothing is left over from a load
// before. The loader gives the validation code of the file. Bytes with a "~" stand for a file
// written anew between the loader's two readings: the part before it is read first, the part
// after it from the rewind on; the second reading must load exactly what that part holds, or
// nothing at all with its code. A valid file loads as it does without its start linear
// address records, which carry no data.
#include <cstring>

#include "fuzzinput.h"
#include "hexfile.h"
#include "sblpic32.h"

namespace {

sblpic32 programmer; // its image is 521000 bytes: static, as in the program
uint8_t firstImage[kImageSize];
uint8_t erasedImage[kImageSize];

// The highest byte a record can reach: offset 0xFFFF of the last 64 KiB window, plus a count.
constexpr uint32_t kHighestReach = 0x1D07FFFFu + 0xFFu;

int load(const uint8_t* data, size_t size) {
  FILE* file = streamOf(data, size);
  FUZZ_CHECK(file != nullptr);
  const int code = programmer.importHexFile(file);
  fclose(file);
  return code;
}

int validate(const uint8_t* data, size_t size) {
  FILE* file = streamOf(data, size);
  FUZZ_CHECK(file != nullptr);
  const int code = validateHexFile(file);
  fclose(file);
  return code;
}

// Reads `first` until it is rewound, then `second`.
struct ChangingFile {
  const uint8_t* parts[2];
  size_t sizes[2];
  int current = 0;
  size_t at = 0;
  bool readOnce = false; // a rewind after it goes to the second text

  static ssize_t read(void* cookie, char* buffer, size_t size) {
    auto* self = static_cast<ChangingFile*>(cookie);
    const size_t left = self->sizes[self->current] - self->at;
    const size_t count = size < left ? size : left;
    memcpy(buffer, self->parts[self->current] + self->at, count);
    self->at += count;
    self->readOnce = true;
    return static_cast<ssize_t>(count);
  }
  static int seek(void* cookie, off64_t* offset, int whence) {
    auto* self = static_cast<ChangingFile*>(cookie);
    if (whence != SEEK_SET || *offset != 0) return -1;
    if (self->readOnce) self->current = 1;
    self->at = 0;
    return 0;
  }
};

int loadChanging(const uint8_t* first, size_t firstSize, const uint8_t* second, size_t secondSize) {
  ChangingFile changing{{first, second}, {firstSize, secondSize}};
  FILE* file =
      fopencookie(&changing, "r", {&ChangingFile::read, nullptr, &ChangingFile::seek, nullptr});
  FUZZ_CHECK(file != nullptr);
  const int code = programmer.importHexFile(file);
  fclose(file);
  return code;
}

void checkChangingFile(const uint8_t* data, size_t size, const uint8_t* tilde) {
  const size_t firstSize = static_cast<size_t>(tilde - data);
  const uint8_t* second = tilde + 1;
  const size_t secondSize = size - firstSize - 1;
  if (validate(data, firstSize) != 0) return;
  const int secondCode = validate(second, secondSize);
  FUZZ_CHECK(load(second, secondSize) == secondCode);
  memcpy(firstImage, programmer.image, kImageSize);
  const uint32_t secondMax = programmer.maxAddress;

  memset(programmer.image, 0x00, kImageSize);
  programmer.maxAddress = 0xFFFFFFFFu;
  FUZZ_CHECK(loadChanging(data, firstSize, second, secondSize) == secondCode);
  if (secondCode == 0) {
    FUZZ_CHECK(programmer.maxAddress == secondMax);
    FUZZ_CHECK(memcmp(firstImage, programmer.image, kImageSize) == 0);
  } else {
    // No half-loaded image is left to be written.
    FUZZ_CHECK(programmer.maxAddress == 0);
    FUZZ_CHECK(memcmp(erasedImage, programmer.image, kImageSize) == 0);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (erasedImage[0] == 0) memset(erasedImage, 0xFF, kImageSize);
  const uint8_t* tilde = size == 0 ? nullptr : static_cast<const uint8_t*>(memchr(data, '~', size));
  if (tilde != nullptr) {
    checkChangingFile(data, size, tilde);
    return 0;
  }

  const int code = load(data, size);
  FUZZ_CHECK(code >= 0 && code <= 4);
  FUZZ_CHECK(code == validate(data, size));
  if (code != 0) return 0;
  FUZZ_CHECK(programmer.maxAddress <= kHighestReach);

  memcpy(firstImage, programmer.image, kImageSize);
  const uint32_t firstMax = programmer.maxAddress;
  memset(programmer.image, 0x00, kImageSize); // a load must erase what it does not write
  programmer.maxAddress = 0xFFFFFFFFu;
  FUZZ_CHECK(load(data, size) == 0);
  FUZZ_CHECK(programmer.maxAddress == firstMax);
  FUZZ_CHECK(memcmp(firstImage, programmer.image, kImageSize) == 0);

  const std::string rest = withoutStartAddresses(data, size);
  FUZZ_CHECK(load(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()) == 0);
  FUZZ_CHECK(programmer.maxAddress == firstMax);
  FUZZ_CHECK(memcmp(firstImage, programmer.image, kImageSize) == 0);
  return 0;
}
