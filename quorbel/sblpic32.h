// The programmer object: the flash image, the board's information and the packet link to the
// bootloader, all over one serial port.
#pragma once

#include <cstdint>
#include <cstdio>

#include "commserial.h"
#include "hexfile.h"
#include "unwritten.h"

constexpr uint32_t kImageSize = 521000;            // bytes from physical 0x1D000000
constexpr uint32_t kProgramFlashBase = 0x1D000000; // physical address of image[0]
constexpr uint32_t kBlockSize = 512;
// The top of the board's flash: never written or read, and no room for a user program.
constexpr uint32_t kReservedFlashBytes = 4096;

// getPacket's results besides the count of the bytes it stored.
enum PacketFault : int32_t {
  kPacketReadFailed = -1, // a read from the port failed
  kPacketRefused = -2,    // a bad checksum, an end byte before any start byte, or too long
};

// Each operation's outcome, by the codes the operation has always given: a failed write prints
// its own, and the verify and read messages are chosen by them.
enum class InfoResult : int32_t {
  kStored = 0,       // the board's information is in its fields
  kNoReply = -1,     // no reply packet, or one of another length
  kBadChecksum = -2, // the reply's bytes do not add up to 0
};

// Printed without its sign: "Failed to program TALVORIN (error: 2)".
enum class WriteResult : int32_t {
  kWritten = 0,          // written, verified and closed with the end-of-programming request
  kDoesNotFit = -1,      // no byte for the program flash, or more than it takes; nothing sent
  kBlockUnanswered = -2, // a write-block or blank-block request got no valid reply
  kEndUnanswered = -3,   // the end-of-programming request got no valid reply
  kBoardFailed = -4,     // the end-of-programming reply says the flash was not written
  kVerifyFailed = -5,    // the verification after writing did not succeed
};

enum class VerifyResult : int32_t {
  kSame = 0,            // every byte of the span is the image's
  kTooLarge = -1,       // the span is more than the flash takes; nothing sent
  kDiffers = -2,        // a byte differs: the failing address and firstMismatch tell which
  kReadUnanswered = -3, // a read-block request got no valid reply
  kNoProgram = -4,      // no byte of the file is for the program flash; nothing sent
};

enum class ReadResult : int32_t {
  kRead = 0,            // the flash is in the image
  kNoFlash = -1,        // the board reports no flash to read; nothing sent
  kReadUnanswered = -3, // a read-block request got no valid reply
};

// The last request sent and how its reply came, kept to explain a failure.
struct RequestRecord {
  uint8_t command = 0;  // 0 until a request was sent
  uint32_t address = 0; // bytes 4-7 of a block request
  int32_t reply = 0;    // what getPacket gave for it; kPacketRefused for a read reply refused
};

// Where a verification first found the board's flash unlike the image, and what each held.
struct Mismatch {
  uint32_t address = 0; // kseg0
  uint8_t boardByte = 0;
  uint8_t fileByte = 0;
};

class sblpic32 {
public:
  sblpic32();

  // 0 when the port is open and configured (8N1), 1 when opening failed.
  int openSerial(const char* port, uint32_t baudRate);

  // Packet link: the number of bytes whose writing failed, 0 when all went out.
  uint32_t sendPacket(const uint8_t* payload, uint32_t length);
  // Bytes stored (checksum byte included), or a PacketFault.
  int32_t getPacket(uint8_t* buffer, uint32_t maxLength);

  // Board start-up and information.
  void resetPIC32();
  // True once a greeting was received and sent back; false when the port failed first, or
  // (with a silence limit) no greeting came within it, however many other bytes came.
  bool waitInitialMessage();
  InfoResult readPIC32Data();
  void printPICData();

  // Flash image, programming and verification.
  // kHexValid, or the file's validation code.
  HexValidation importHexFile(FILE* file);
  WriteResult writeDevice();
  // `failingAddress` is written only for VerifyResult::kDiffers.
  VerifyResult verifyDevice(uint32_t* failingAddress);
  // Reads the program flash, up to the flash size less its reserved top and at most the
  // image, into `image` with a bar of dots, as a verification of that span reads it; the
  // bytes read in `size`. The image holds 0xFF beyond what was read.
  ReadResult readDevice(uint32_t* size);

  // The shared Intel HEX operations, offered here as well.
  unsigned cutcrlf(char* line);
  int validateHexFile(FILE* file);

  // The object's state is open to the driver and the tests, as in a record.
  uint8_t image[kImageSize];
  uint32_t maxAddress;
  // What the last load left out of the image: bytes outside the program flash it holds.
  UnwrittenBytes unwritten;
  uint8_t rxChecksum;
  uint32_t flashSize;
  uint32_t ramSize;
  uint32_t deviceId;
  uint32_t coreFreq;
  uint32_t periphFreq;
  char blVersion[50];
  uint32_t userProgramSize;
  uint32_t extraInfo;
  uint32_t blockSize;
  CommSerial serial;
  RequestRecord lastRequest;
  Mismatch firstMismatch;
  // A bar of dots stands on the line without its " 100%": a failure broke it off.
  bool barUnfinished = false;
  // Bytes came while the greeting was awaited, but none made one.
  bool heardBeforeGreeting = false;

private:
  // The greeting line, from a "#" to the "$" or its 20th character, into `line`; false when
  // the port failed first.
  bool readGreeting(char* line);
  int32_t receivePacket(uint8_t* buffer, uint32_t maxLength);
  // One read-block request and its reply, the block's bytes from buffer[8]; false when the
  // reply is refused or lacks part of the block.
  bool readBlock(uint8_t* buffer, uint32_t start, uint32_t count);
};
