// The flash image: loading it from an Intel HEX file, writing it into the board's program flash
// block by block, and reading it back to compare.
#include <cstring>

#include "commands.h"
#include "hexfile.h"
#include "leads.h"
#include "progress.h"
#include "sblpic32.h"

namespace {

// Upper 16 address bits that reach the program flash: 0x1D000000 to 0x1D07FFFF.
constexpr uint32_t kWindowFirst = 0x1D00;
constexpr uint32_t kWindowLast = 0x1D07;

constexpr uint32_t kKseg0ProgramFlash = 0x9D000000; // the processor's view of image[0]
constexpr uint32_t kEchoedFrom = 2; // a read reply echoes the word count and address from here
constexpr uint32_t kRequestBufferSize = 5000;
static_assert(kRequestBufferSize > kCmdReadBlock.replyMax, "room for the checksum byte too");

// A read reply holds the header, the block and the checksum in replyMax + 1 bytes.
constexpr uint32_t kLargestBlock = kCmdReadBlock.replyMax + 1 - kBlockHeaderSize - 1;

constexpr uint32_t kProgressDots = 20;

// A checked data record's bytes at `base`; those beyond the image are dropped.
void storeRecord(uint8_t* image, const HexLine& line, uint32_t base) {
  for (uint32_t j = 0; j < line.fields.count; ++j) {
    const uint32_t offset = base + j - kProgramFlashBase;
    uint32_t byte = 0;
    if (offset < kImageSize && readHexField(line, kHexDataColumn + 2 * j, 2, &byte))
      image[offset] = static_cast<uint8_t>(byte);
  }
}

// The record's bytes that storeRecord drops: those beyond the image, or all of them.
void noteDropped(UnwrittenBytes* unwritten, const HexFields& fields, uint32_t base, bool inWindow) {
  if (!inWindow) {
    unwritten->add(base, fields.count);
    return;
  }
  constexpr uint32_t kImageEnd = kProgramFlashBase + kImageSize;
  const uint32_t end = base + fields.count; // a window's record ends far below the top
  if (end > kImageEnd) {
    const uint32_t first = base > kImageEnd ? base : kImageEnd;
    unwritten->add(first, end - first);
  }
}

// Bytes from 0x1D000000 up to the end of the word that holds maxAddress.
uint32_t spanSize(uint32_t maxAddress) {
  return ((maxAddress - kProgramFlashBase) & ~3u) + 4;
}

bool blockSizeFits(uint32_t blockSize) {
  return blockSize != 0 && blockSize % 4 == 0 && blockSize <= kLargestBlock;
}

// The span must stay below the board's reserved top and inside the image, and every block
// must fit the request buffer and the read reply.
bool spanFits(uint32_t size, uint32_t flashSize, uint32_t blockSize) {
  if (flashSize <= kReservedFlashBytes || size > flashSize - kReservedFlashBytes) return false;
  if (size > kImageSize) return false;
  return blockSizeFits(blockSize);
}

void putLittleEndian32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// command, 0, the block's word count (16 bits), its kseg0 address (32 bits)
void putBlockHeader(uint8_t* request, const Command& command, uint32_t count, uint32_t address) {
  const uint32_t words = count / 4;
  request[0] = command.code;
  request[1] = 0x00;
  request[2] = static_cast<uint8_t>(words);
  request[3] = static_cast<uint8_t>(words >> 8);
  putLittleEndian32(request + 4, address);
}

// 05 00 01 01, then the span's size in bytes (32 bits)
void putEndOfProgramming(uint8_t* request, uint32_t size) {
  request[0] = kCmdEndProgramming.code;
  request[1] = 0x00;
  request[2] = 0x01;
  request[3] = 0x01;
  putLittleEndian32(request + 4, size);
}

bool allErased(const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (bytes[i] != 0xFF) return false;
  return true;
}

// The bar of 20 dots, drawn as the blocks go; a note after it steps aside for new dots.
// `unfinished` tells, while dots stand without the bar's end, that the line is still open.
class ProgressBar {
public:
  ProgressBar(uint32_t blocks, bool* unfinished, ProgressNote* note = nullptr)
      : blocks(blocks), unfinished(unfinished), note(note) {}
  void blockDone(uint32_t done) {
    const uint32_t dotsDue = kProgressDots * done / blocks;
    if (dotsDue <= dotsShown) return;
    if (note != nullptr) note->erase();
    for (uint32_t i = dotsShown; i < dotsDue; ++i)
      putchar('.');
    fflush(stdout);
    dotsShown = dotsDue;
    *unfinished = true;
  }
  void finish() {
    printf("%s\n", kBarEnd);
    fflush(stdout);
    *unfinished = false;
  }

private:
  uint32_t blocks;
  bool* unfinished;
  ProgressNote* note;
  uint32_t dotsShown = 0;
};

uint32_t blockCount(uint32_t size, uint32_t blockSize) {
  return (size + blockSize - 1) / blockSize;
}

// The bytes of the block that starts at `start`: a whole block but for the last.
uint32_t blockBytes(uint32_t size, uint32_t start, uint32_t blockSize) {
  return size - start < blockSize ? size - start : blockSize;
}

// The bytes a read-back covers: the board's flash less its reserved top, at most the image,
// in whole words; 0 when the board reports no flash beyond its reserved top.
uint32_t readableSize(uint32_t flashSize) {
  if (flashSize <= kReservedFlashBytes) return 0;
  const uint32_t size =
      flashSize - kReservedFlashBytes < kImageSize ? flashSize - kReservedFlashBytes : kImageSize;
  return size & ~3u;
}

// A read reply of `length` bytes (checksum included) that holds the block of `count` bytes
// `request` asked for.
bool answersRead(const uint8_t* reply, uint32_t length, const uint8_t* request, uint32_t count) {
  // A reply without the whole block would leave an earlier reply's bytes in its place.
  if (length < kBlockHeaderSize + count + 1) return false;
  // The reply echoes the word count and address asked for; one that answers another request
  // (a board one reply behind) would put another block's bytes in this one's place.
  return memcmp(reply + kEchoedFrom, request + kEchoedFrom, kBlockHeaderSize - kEchoedFrom) == 0;
}

} // namespace

HexValidation sblpic32::importHexFile(FILE* file) {
  const int code = validateHexFile(file);
  if (code != kHexValid) return static_cast<HexValidation>(code);
  rewind(file);
  memset(image, 0xFF, sizeof image);
  maxAddress = 0;
  unwritten.clear();

  // Every line is checked again as it is loaded: the file may have changed since it was
  // validated (a build writing it anew), and nothing unchecked may reach the board.
  uint32_t upperAddress = 0;
  HexLine line;
  while (!feof(file)) {
    const int checked = readHexLine(file, &line);
    if (checked == kHexNoLine) break;
    if (checked != kHexValid) {
      memset(image, 0xFF, sizeof image); // no half-loaded image is left to write
      maxAddress = 0;
      unwritten.clear();
      return static_cast<HexValidation>(checked);
    }
    const HexFields& fields = line.fields;
    if (fields.type == kHexTypeExtendedLinear) {
      readHexField(line, kHexDataColumn, 4, &upperAddress);
    } else if (fields.type == kHexTypeData) {
      const uint32_t base = upperAddress << 16 | fields.offset;
      const bool inWindow = upperAddress >= kWindowFirst && upperAddress <= kWindowLast;
      noteDropped(&unwritten, fields, base, inWindow);
      if (!inWindow) continue;
      storeRecord(image, line, base);
      // A record of no bytes still ends at its address - 1.
      if (base + fields.count - 1 > maxAddress) maxAddress = base + fields.count - 1;
    }
  }
  return kHexValid;
}

VerifyResult sblpic32::verifyDevice(uint32_t* failingAddress) {
  if (maxAddress < kProgramFlashBase) return VerifyResult::kNoProgram;
  const uint32_t size = spanSize(maxAddress);
  if (!spanFits(size, flashSize, blockSize)) return VerifyResult::kTooLarge;

  uint8_t buffer[kRequestBufferSize];
  ProgressNote note(blockCount(size, blockSize), ""); // erased on every way out
  for (uint32_t start = 0; start < size; start += blockSize) {
    const uint32_t count = blockBytes(size, start, blockSize);
    if (!readBlock(buffer, start, count)) return VerifyResult::kReadUnanswered;
    for (uint32_t i = 0; i < count; ++i) {
      if (image[start + i] != buffer[kBlockHeaderSize + i]) {
        *failingAddress = kKseg0ProgramFlash + start + i;
        firstMismatch = {*failingAddress, buffer[kBlockHeaderSize + i], image[start + i]};
        return VerifyResult::kDiffers;
      }
    }
    note.update(start / blockSize + 1);
  }
  return VerifyResult::kSame;
}

WriteResult sblpic32::writeDevice() {
  if (maxAddress < kProgramFlashBase) return WriteResult::kDoesNotFit;
  const uint32_t size = spanSize(maxAddress);
  if (!spanFits(size, flashSize, blockSize)) return WriteResult::kDoesNotFit;

  uint8_t buffer[kRequestBufferSize];
  const uint32_t blocks = blockCount(size, blockSize);
  ProgressBar bar(blocks, &barUnfinished);
  for (uint32_t k = 0; k < blocks; ++k) {
    const uint32_t start = k * blockSize;
    const uint32_t count = blockBytes(size, start, blockSize);
    const bool blank = allErased(image + start, count);
    const Command& command = blank ? kCmdBlankBlock : kCmdWriteBlock;
    putBlockHeader(buffer, command, count, kKseg0ProgramFlash + start);
    memcpy(buffer + kBlockHeaderSize, image + start, count);
    sendPacket(buffer, blank ? kBlockHeaderSize : kBlockHeaderSize + count);
    if (getPacket(buffer, command.replyMax) < 0) return WriteResult::kBlockUnanswered;
    bar.blockDone(k + 1);
  }
  bar.finish();
  fputs(kVerifyingLead, stdout);
  fflush(stdout);

  uint32_t failingAddress = 0;
  if (verifyDevice(&failingAddress) != VerifyResult::kSame) return WriteResult::kVerifyFailed;

  putEndOfProgramming(buffer, size);
  sendPacket(buffer, kBlockHeaderSize);
  const int32_t received = getPacket(buffer, kCmdEndProgramming.replyMax);
  // Without a status byte, byte 1 would still be the request's own 0.
  if (received < 2) return WriteResult::kEndUnanswered;
  return buffer[1] == 1 || buffer[1] == 2 ? WriteResult::kBoardFailed : WriteResult::kWritten;
}

bool sblpic32::readBlock(uint8_t* buffer, uint32_t start, uint32_t count) {
  putBlockHeader(buffer, kCmdReadBlock, count, kKseg0ProgramFlash + start);
  uint8_t request[kBlockHeaderSize];
  memcpy(request, buffer, kBlockHeaderSize);
  sendPacket(buffer, kBlockHeaderSize);
  // A start byte, the header and the block, the checksum byte and the end byte at least.
  serial.expectBytes(1 + kBlockHeaderSize + count + 2);
  const int32_t received = getPacket(buffer, kCmdReadBlock.replyMax);
  serial.expectBytes(0);
  if (received < 0) return false;
  if (answersRead(buffer, static_cast<uint32_t>(received), request, count)) return true;
  lastRequest.reply = kPacketRefused; // no valid reply, as a bad packet is
  return false;
}

ReadResult sblpic32::readDevice(uint32_t* size) {
  const uint32_t span = readableSize(flashSize);
  if (span == 0 || !blockSizeFits(blockSize)) return ReadResult::kNoFlash;

  memset(image, 0xFF, sizeof image);
  maxAddress = 0;
  uint8_t buffer[kRequestBufferSize];
  const uint32_t blocks = blockCount(span, blockSize);
  ProgressNote note(blocks, " ");
  ProgressBar bar(blocks, &barUnfinished, &note);
  for (uint32_t k = 0; k < blocks; ++k) {
    const uint32_t start = k * blockSize;
    const uint32_t count = blockBytes(span, start, blockSize);
    if (!readBlock(buffer, start, count)) return ReadResult::kReadUnanswered;
    memcpy(image + start, buffer + kBlockHeaderSize, count);
    bar.blockDone(k + 1);
    note.update(k + 1);
  }
  note.erase();
  bar.finish();
  maxAddress = kProgramFlashBase + span - 1;
  *size = span;
  return ReadResult::kRead;
}
