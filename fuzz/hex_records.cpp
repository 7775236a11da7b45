// Any bytes as a HEX file: validated, then read twice into word records as kestrin's two
// passes do, and once more by a reader that validates as it reads, as kestrin's first pass
// does. Every pass must see the same words, the validating one must give the check's code,
// and no record may claim more words than it holds. A valid file holds no line longer than
// the longest record, start linear address records only of four bytes, and the same words
// without them.
#include <cstring>

#include "fuzzinput.h"
#include "hexfile.h"
#include "input/hexrecord.h"

namespace {

// FNV-1a over what a pass saw, so that the two passes can be compared without storing them.
struct PassDigest {
  uint64_t hash = 1469598103934665603ull;
  uint32_t lines = 0;
  uint32_t words = 0;
  int validation = 0; // the reader's code, when it validates

  void add(uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      hash ^= (value >> (8 * i)) & 0xFF;
      hash *= 1099511628211ull;
    }
  }
};

PassDigest readPass(FILE* file, bool validating = false) {
  PassDigest digest;
  HexRecordReader reader(validating, RecordWords::kFilled);
  HexRecord record;
  memset(&record, 0, sizeof record);
  while (!feof(file) && reader.importHexRecord(file, &record) == 0) {
    FUZZ_CHECK(record.wordCount <= kMaxRecordWords);
    ++digest.lines;
    if (record.wordCount == 0) continue; // a line without words leaves no trace but its count
    digest.add(record.wordCount);
    // Every word carries a kseg0 address: bit 31 set, inside the program or boot flash.
    FUZZ_CHECK(record.address >= 0x9D000000u && record.address <= 0x9FC0FFFFu);
    digest.add(record.address);
    for (uint32_t i = 0; i < record.wordCount; ++i)
      digest.add(record.words[i]);
    digest.words += record.wordCount;
  }
  digest.validation = reader.validation();
  return digest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = streamOf(data, size);
  if (file == nullptr) return 0;

  const int code = validateHexFile(file);
  FUZZ_CHECK(code >= 0 && code <= 4);

  // The reader trusts validation in the program, but a bad line must not hurt it either.
  rewind(file);
  const PassDigest first = readPass(file);
  rewind(file);
  const PassDigest second = readPass(file);
  FUZZ_CHECK(first.lines == second.lines);
  FUZZ_CHECK(first.words == second.words);
  FUZZ_CHECK(first.hash == second.hash);
  // A validating pass gives the check's code, and on a valid file reads what the others read.
  rewind(file);
  const PassDigest validated = readPass(file, true);
  FUZZ_CHECK(validated.validation == code);
  fclose(file);
  if (code != 0) return 0;
  FUZZ_CHECK(validated.lines == first.lines);
  FUZZ_CHECK(validated.hash == first.hash);

  forEachLine(data, size, [](const char* line, size_t length) {
    FUZZ_CHECK(length <= kHexLongestRecord);
    if (hasType(line, length, "05")) FUZZ_CHECK(length == 19 && line[1] == '0' && line[2] == '4');
  });
  const std::string rest = withoutStartAddresses(data, size);
  FILE* restFile = streamOf(reinterpret_cast<const uint8_t*>(rest.data()), rest.size());
  FUZZ_CHECK(validateHexFile(restFile) == 0);
  rewind(restFile);
  const PassDigest without = readPass(restFile);
  FUZZ_CHECK(without.words == first.words);
  FUZZ_CHECK(without.hash == first.hash);
  fclose(restFile);
  return 0;
}
