// Any bytes as a HEX file loaded into quorbel's flash image. Loading must stay inside the image,
// and loading the same file again must give the same image: nothing is left over from a load
// before.
#include <cstring>

#include "fuzzinput.h"
#include "sblpic32.h"

namespace {

sblpic32 programmer; // its image is 521000 bytes: static, as in the program
uint8_t firstImage[kImageSize];

// The highest byte a record can reach: offset 0xFFFF of the last 64 KiB window, plus a count.
constexpr uint32_t kHighestReach = 0x1D07FFFFu + 0xFFu;

int load(const uint8_t* data, size_t size) {
  FILE* file = streamOf(data, size);
  FUZZ_CHECK(file != nullptr);
  const int code = programmer.importHexFile(file);
  fclose(file);
  return code;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int code = load(data, size);
  FUZZ_CHECK(code >= 0 && code <= 4);
  if (code != 0) return 0;
  FUZZ_CHECK(programmer.maxAddress <= kHighestReach);

  memcpy(firstImage, programmer.image, kImageSize);
  const uint32_t firstMax = programmer.maxAddress;
  memset(programmer.image, 0x00, kImageSize); // a load must erase what it does not write
  programmer.maxAddress = 0xFFFFFFFFu;
  FUZZ_CHECK(load(data, size) == 0);
  FUZZ_CHECK(programmer.maxAddress == firstMax);
  FUZZ_CHECK(memcmp(firstImage, programmer.image, kImageSize) == 0);
  return 0;
}
