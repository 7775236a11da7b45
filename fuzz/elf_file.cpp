// Any bytes as the ELF file beside a HEX file, read as kestrin reads it. A file the reader takes
// must give symbols and loadable flash bytes that keep their promises, and the check of the
// same build must hold: the ELF's own loadable bytes match it, and one byte changed or one
// byte missing is the first difference, at its address; its jump tables are found within it.
#include <cstring>

#include "fuzzinput.h"
#include "listing/jumptables.h"
#include "symbols/elffile.h"

namespace {

// As large as the driver's, and static like them.
ElfSymbols symbols;
ElfSegments segments;
BuildCheck check;

constexpr uint32_t kKseg0 = 0x80000000; // the listing's addresses; the check takes any segment
constexpr unsigned kRecordBytes = 16;   // as the PIC32 tool chain writes its records

bool inFlash(uint32_t physical) {
  return (physical >= kProgramFlashStart && physical - kProgramFlashStart < kProgramFlashSize) ||
         (physical >= kBootFlashStart && physical - kBootFlashStart < kBootFlashSize);
}

void checkSymbols() {
  FUZZ_CHECK(symbols.count <= kMaxElfSymbols);
  for (unsigned i = 0; i < symbols.count; ++i) {
    const ElfSymbol& symbol = symbols.symbol[i];
    FUZZ_CHECK((symbol.address & 1) == 0);
    FUZZ_CHECK(inFlash(symbol.address & kPhysicalAddressMask));
    FUZZ_CHECK(memchr(symbol.name, '\0', sizeof symbol.name) != nullptr);
    FUZZ_CHECK(static_cast<unsigned>(symbol.kind) <= static_cast<unsigned>(SymbolKind::kLabel));
    FUZZ_CHECK(static_cast<unsigned>(symbol.isa) <= static_cast<unsigned>(SymbolIsa::kMicroMips));
    if (i > 0)
      FUZZ_CHECK((symbols.symbol[i - 1].address & kPhysicalAddressMask) <=
                 (symbol.address & kPhysicalAddressMask));
  }
}

// Each run lies in one flash region and in the file, its bytes those of the file; the runs come
// in order, apart, their bytes one after the other.
void checkRuns(const uint8_t* data, size_t size) {
  uint32_t bytes = 0;
  for (size_t i = 0; i < segments.run.size(); ++i) {
    const ElfFlashRun& run = segments.run[i];
    FUZZ_CHECK(run.size > 0);
    FUZZ_CHECK(inFlash(run.physicalAddress) && inFlash(run.physicalAddress + run.size - 1));
    FUZZ_CHECK(run.fileOffset <= size && run.size <= size - run.fileOffset);
    FUZZ_CHECK(run.byteOffset == bytes);
    FUZZ_CHECK(memcmp(segments.bytes.data() + run.byteOffset, data + run.fileOffset, run.size) ==
               0);
    bytes += run.size;
    if (i > 0) {
      const ElfFlashRun& before = segments.run[i - 1];
      FUZZ_CHECK(before.physicalAddress + before.size < run.physicalAddress ||
                 before.fileOffset + before.size != run.fileOffset);
      FUZZ_CHECK(before.physicalAddress + before.size <= run.physicalAddress);
    }
  }
  FUZZ_CHECK(segments.bytes.size() == bytes);
}

// The ELF's loadable bytes as HEX records, with the byte at `changed` flipped and the one at
// `missing` left out (~0u: none).
void feedOwnBytes(uint32_t changed, uint32_t missing) {
  startBuildCheck(&check, segments);
  for (size_t r = 0; r < segments.run.size(); ++r) {
    const ElfFlashRun& run = segments.run[r];
    for (uint32_t done = 0; done < run.size; done += kRecordBytes) {
      uint8_t bytes[kRecordBytes];
      const uint32_t address = run.physicalAddress + done;
      uint32_t count = run.size - done < kRecordBytes ? run.size - done : kRecordBytes;
      memcpy(bytes, segments.bytes.data() + run.byteOffset + done, count);
      if (changed - address < count) bytes[changed - address] ^= 0x5A;
      if (missing - address < count) count = missing - address; // the run's last byte
      compareHexBytes(&check, segments, address | kKseg0, bytes, count);
    }
  }
}

uint32_t verdict() {
  uint32_t firstDifference = ~0u;
  return finishBuildCheck(&check, segments, &firstDifference) ? ~0u : firstDifference;
}

void checkBuildCheck(const uint8_t* data, size_t size) {
  feedOwnBytes(~0u, ~0u);
  FUZZ_CHECK(verdict() == ~0u);
  if (segments.run.empty()) return;
  // A byte picked by the input itself, and the last byte of the last run.
  const ElfFlashRun& picked = segments.run[data[size / 2] % segments.run.size()];
  const uint32_t changed = picked.physicalAddress + data[size - 1] % picked.size;
  feedOwnBytes(changed, ~0u);
  FUZZ_CHECK(verdict() == changed);
  const ElfFlashRun& last = segments.run.back();
  const uint32_t missing = last.physicalAddress + last.size - 1;
  feedOwnBytes(~0u, missing);
  FUZZ_CHECK(verdict() == missing);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char why[64];
  memset(why, 'x', sizeof why);
  if (!readElfFile(descriptorOf(data, size), &symbols, &segments, why, sizeof why)) {
    FUZZ_CHECK(memchr(why, '\0', sizeof why) != nullptr && why[0] != '\0');
    FUZZ_CHECK(symbols.count == 0 && segments.run.empty() && segments.bytes.empty());
    return 0;
  }
  checkSymbols();
  checkRuns(data, size);
  checkBuildCheck(data, size);
  // The jump tables' words are read from the runs: every place within them.
  static LiteralTable literals;
  addElfJumpTables(symbols, segments, &literals);
  closeElfFile(&segments);
  return 0;
}
