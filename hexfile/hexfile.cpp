// The Intel HEX line check and the validation of a whole file.
#include "hexfile.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// :nnaaaatt[dd...]cc -- the fixed fields around n data bytes take 11 characters.
constexpr unsigned kRecordOverhead = 11;
constexpr unsigned kMaxCountedBytes = kHexMaxDataBytes + 5; // the data and the fixed fields

// The value of every character as a hexadecimal digit (either case), or -1.
struct DigitTable {
  int8_t value[256];
};

constexpr DigitTable makeDigitTable() {
  DigitTable table{};
  for (int c = 0; c < 256; ++c)
    table.value[c] = -1;
  for (int d = 0; d < 10; ++d)
    table.value['0' + d] = static_cast<int8_t>(d);
  for (int d = 0; d < 6; ++d) {
    table.value['a' + d] = static_cast<int8_t>(10 + d);
    table.value['A' + d] = static_cast<int8_t>(10 + d);
  }
  return table;
}

constexpr DigitTable digitTable = makeDigitTable();

int hexDigit(char c) {
  return digitTable.value[static_cast<unsigned char>(c)];
}

// The end-of-file and the two linear address records have a fixed count as well: the
// checksum must cover every character that a reader takes a value from.
bool lengthFitsType(unsigned length, uint32_t count, uint32_t type) {
  switch (type) {
  case kHexTypeData: return length == 2 * count + kRecordOverhead;
  case kHexTypeEndOfFile: return count == 0 && length == kRecordOverhead;
  case kHexTypeExtendedLinear: return count == 2 && length == kRecordOverhead + 4;
  case kHexTypeStartLinear: return count == 4 && length == kRecordOverhead + 8;
  default: return true;
  }
}

// What follows the cut must be the line end, LF or CR LF, or nothing: text behind a lone CR
// or a NUL would be skipped unchecked.
bool onlyLineEndAfter(const char* line, unsigned cut, unsigned count) {
  const char* rest = line + cut;
  switch (count - cut) {
  case 0: return true;
  case 1: return rest[0] == '\n';
  case 2: return rest[0] == '\r' && rest[1] == '\n';
  default: return false;
  }
}

// A directory opens for reading too, but reads as an empty, valid file. A FIFO without a
// writer would keep open() waiting, so the opening does not wait; reading then does again.
FILE* openReadable(const char* name) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat status;
  const bool directory = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  const bool blocking = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0;
  FILE* file = !directory && blocking ? fdopen(fd, "rb") : nullptr;
  if (file == nullptr) close(fd);
  return file;
}

} // namespace

int checkHexLine(HexLine* line, unsigned count) {
  const bool cleanEnd =
      onlyLineEndAfter(line->text, static_cast<unsigned>(strcspn(line->text, "\r\n")), count);
  const unsigned length = cutcrlf(line->text);
  line->length = length;
  if (!cleanEnd) return kHexBadLength;
  // No record is longer; the rest of such a line would come as a line of its own.
  if (length < kRecordOverhead || length > kHexLongestRecord) return kHexBadLength;
  if (line->text[0] != ':') return kHexNoStartCode;

  HexFields& fields = line->fields;
  if (!readHexFields(line->text, &fields)) return kHexBadLength;
  const int fit = checkHexFields(length, fields);
  if (fit != kHexValid) return fit;

  // Count, address, type, data and checksum; the line holds them all, as checked above.
  unsigned char bytes[kMaxCountedBytes];
  const unsigned counted = fields.count + 5;
  if (!readHexBytes(line->text + 1, counted, bytes)) return kHexBadLength;
  uint32_t sum = 0;
  for (unsigned i = 0; i < counted; ++i)
    sum += bytes[i];
  return (sum & 0xFF) == 0 ? kHexValid : kHexBadChecksum;
}

int checkHexFields(unsigned length, const HexFields& fields) {
  if (!lengthFitsType(length, fields.count, fields.type)) return kHexBadLength;
  if (fields.type == kHexTypeExtendedSegment || fields.type == kHexTypeStartSegment)
    return kHexBadType;
  // Types without a length rule may still claim more bytes than the line holds.
  if (2 * fields.count + kRecordOverhead > length) return kHexBadLength;
  return kHexValid;
}

unsigned readPiece(FILE* file, char* line, unsigned size) {
  // fgets ends what it read with a NUL and leaves the rest of the line alone, so over a line
  // filled with something else the last NUL is its terminator, wherever other NULs came.
  memset(line, '\n', size);
  if (fgets(line, static_cast<int>(size), file) == nullptr) return 0;
  const unsigned length = static_cast<unsigned>(strlen(line));
  if (length + 1 == size || (length > 0 && line[length - 1] == '\n')) return length;
  unsigned count = size - 1;
  while (line[count] != '\0')
    --count;
  return count;
}

unsigned cutcrlf(char* line) {
  const size_t length = strcspn(line, "\r\n"); // the terminator ends the span too
  line[length] = '\0';
  return static_cast<unsigned>(length);
}

bool readHex(const char* text, int digits, uint32_t* value) {
  uint32_t result = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0) return false;
    result = result << 4 | static_cast<uint32_t>(digit);
  }
  *value = result;
  return true;
}

bool readHexBytes(const char* text, unsigned count, unsigned char* bytes) {
  const unsigned char* digits = reinterpret_cast<const unsigned char*>(text);
  for (unsigned char* end = bytes + count; bytes != end; digits += 2) {
    const int high = digitTable.value[digits[0]];
    if (high < 0) return false; // the terminator too, so nothing after it is read
    const int low = digitTable.value[digits[1]];
    if (low < 0) return false;
    *bytes++ = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

bool readHexField(const HexLine& line, unsigned column, int digits, uint32_t* value) {
  if (column + static_cast<unsigned>(digits) > line.length) return false;
  return readHex(line.text + column, digits, value);
}

bool readHexFields(const char* line, HexFields* fields) {
  return readHex(line + 1, 2, &fields->count) && readHex(line + 3, 4, &fields->offset) &&
         readHex(line + 7, 2, &fields->type);
}

FILE* openHexFile(char* name, size_t size, bool* tooLong) {
  *tooLong = false;
  if (FILE* file = openReadable(name)) return file;
  size_t length = strlen(name);
  if (length > 0 && name[length - 1] == '.') name[--length] = '\0';
  if (length + sizeof ".hex" > size) {
    *tooLong = true;
    return nullptr;
  }
  memcpy(name + length, ".hex", sizeof ".hex");
  return openReadable(name);
}

int readHexLine(FILE* file, HexLine* line) {
  const unsigned count = readPiece(file, line->text, sizeof line->text);
  if (count == 0) return kHexNoLine;
  return checkHexLine(line, count);
}

int validateHexFile(FILE* file) {
  HexLine line;
  while (!feof(file)) {
    const int code = readHexLine(file, &line);
    if (code == kHexNoLine) break;
    if (code != kHexValid) return code;
  }
  return kHexValid;
}
