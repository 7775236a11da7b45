// The programmer object: the packet link, the board's start-up and its information.
#include "sblpic32.h"

#include <cstring>
#include <unistd.h>

#include "commands.h"
#include "hexfile.h"

namespace {

constexpr uint8_t kStartByte = 0x55;  // opens a packet; sent four times
constexpr uint8_t kEscapeByte = 0x05; // the next byte is data, whatever its value
constexpr uint8_t kEndByte = 0x04;    // closes a packet
constexpr int kStartBytesSent = 4;

constexpr uint32_t kInfoRequestLength = 4;
// The information reply is always whole: 21 payload bytes and the checksum byte.
constexpr uint32_t kInfoReplyLength = kCmdSystemInfo.replyMax;
constexpr size_t kInfoBufferSize = 25;
static_assert(kInfoBufferSize > kCmdSystemInfo.replyMax, "room for the checksum byte too");

constexpr useconds_t kResetPulseMicroseconds = 5000;

constexpr char kGreetingTag[] = "#ZN48BL";
constexpr size_t kGreetingTagLength = sizeof kGreetingTag - 1;
constexpr size_t kGreetingMaxLength = 20;

// Device ID numbers and the part-number suffixes they name, one device a line.
struct Device {
  uint32_t id;
  const char* name;
};

// clang-format off
constexpr Device devices[] = {
    {56, "360F512L"},
    {52, "360F256L"},
    {45, "340F128L"},
    {42, "320F128L"},
    {22, "340F512H"},
    {18, "340F256H"},
    {13, "340F128H"},
    {10, "320F128H"},
    {6, "320F064H"},
    {2, "320F032H"},
    {120, "460F512L"},
    {116, "460F256L"},
    {109, "440F128L"},
    {82, "440F256H"},
    {86, "440F512H"},
    {77, "440F128H"},
    {66, "420F032H"},
    {7, "795F512L"},
    {14, "795F512H"},
    {17, "675F512L"},
    {12, "675F512H"},
    {15, "575F512L"},
    {9, "575F512H"},
    {23, "575F256H"},
};
// clang-format on

// "???" for an ID that is not in the table.
const char* processorName(uint32_t deviceId) {
  for (const Device& device : devices)
    if (device.id == deviceId) return device.name;
  return "???";
}

bool needsEscape(uint8_t byte) {
  return byte == kStartByte || byte == kEscapeByte || byte == kEndByte;
}

uint32_t littleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Every request begins with its command; a block request's header goes on with the word
// count and the address.
RequestRecord requestOf(const uint8_t* payload, uint32_t length) {
  RequestRecord request;
  if (length > 0) request.command = payload[0];
  if (length >= 8) request.address = littleEndian32(payload + 4);
  return request;
}

} // namespace

sblpic32::sblpic32()
    : maxAddress(0), rxChecksum(0), flashSize(0), ramSize(0), deviceId(0), coreFreq(0),
      periphFreq(0), blVersion(), userProgramSize(0), extraInfo(0), blockSize(kBlockSize) {}

int sblpic32::openSerial(const char* port, uint32_t baudRate) {
  return serial.openSerial(port, static_cast<int>(baudRate), 8, 0, 1) < 0 ? 1 : 0;
}

uint32_t sblpic32::sendPacket(const uint8_t* payload, uint32_t length) {
  lastRequest = requestOf(payload, length);
  // A block request's whole frame, escapes and all, fits: one write a packet.
  uint8_t frame[2 * (kBlockHeaderSize + kBlockSize) + 16];
  size_t framed = 0;
  uint32_t failed = 0;
  auto put = [&](uint8_t byte) {
    if (framed == sizeof frame) {
      failed += static_cast<uint32_t>(serial.serialTxCounted(frame, framed));
      framed = 0;
    }
    frame[framed++] = byte;
  };
  auto putEscaped = [&](uint8_t byte) {
    if (needsEscape(byte)) put(kEscapeByte);
    put(byte);
  };
  for (int i = 0; i < kStartBytesSent; ++i)
    put(kStartByte);
  uint8_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) {
    putEscaped(payload[i]);
    sum = static_cast<uint8_t>(sum + payload[i]);
  }
  putEscaped(static_cast<uint8_t>(0 - sum));
  put(kEndByte);
  failed += static_cast<uint32_t>(serial.serialTxCounted(frame, framed));
  return failed;
}

int32_t sblpic32::getPacket(uint8_t* buffer, uint32_t maxLength) {
  lastRequest.reply = receivePacket(buffer, maxLength);
  // The rest of a refused reply is of no use to the next one, which starts from the line.
  if (lastRequest.reply == kPacketRefused) serial.discardReceived();
  return lastRequest.reply;
}

int32_t sblpic32::receivePacket(uint8_t* buffer, uint32_t maxLength) {
  uint32_t count = 0;
  bool started = false;
  for (;;) {
    uint8_t byte = 0;
    if (serial.serialRxByte(&byte, 1) != 0) return kPacketReadFailed;
    switch (byte) {
    case kEscapeByte:
      if (!started) continue; // the byte after it is examined as usual
      if (serial.serialRxByte(&byte, 1) != 0) return kPacketReadFailed;
      break;
    case kStartByte:
      // Every start byte begins the packet afresh: a preamble synchronises on its last one.
      rxChecksum = 0;
      count = 0;
      started = true;
      continue;
    case kEndByte:
      if (rxChecksum != 0 || !started) return kPacketRefused;
      return static_cast<int32_t>(count);
    default:
      if (!started) continue;
      break;
    }
    // Room for maxLength + 1 bytes: the checksum byte comes on top of the payload.
    if (count > maxLength) return kPacketRefused;
    buffer[count++] = byte;
    rxChecksum = static_cast<uint8_t>(rxChecksum + byte);
  }
}

void sblpic32::resetPIC32() {
  serial.setRTS(1);
  usleep(kResetPulseMicroseconds);
  serial.setRTS(0);
  usleep(kResetPulseMicroseconds);
}

bool sblpic32::waitInitialMessage() {
  char line[kGreetingMaxLength + 1];
  heardBeforeGreeting = false;
  serial.beginWholeWait("greeting");
  const bool greeted = readGreeting(line);
  serial.endWholeWait();
  if (!greeted) return false;
  // Sent back as text: a zero byte in the line ends it.
  serial.serialTx(reinterpret_cast<const uint8_t*>(line), static_cast<int>(strlen(line)), 1);
  return true;
}

bool sblpic32::readGreeting(char* line) {
  for (;;) {
    size_t length = 0;
    bool complete = false;
    while (!complete) {
      uint8_t byte = 0;
      if (serial.serialRxByte(&byte, 1) != 0) return false;
      heardBeforeGreeting = true;
      if (byte == '#') {
        line[0] = '#';
        length = 1;
        continue;
      }
      line[length++] = static_cast<char>(byte);
      complete = byte == '$' || length == kGreetingMaxLength;
    }
    line[length] = '\0';
    if (strncmp(line, kGreetingTag, kGreetingTagLength) == 0) return true;
  }
}

InfoResult sblpic32::readPIC32Data() {
  uint8_t buffer[kInfoBufferSize] = {kCmdSystemInfo.code, 0x00, 0x02, 0x00};
  sendPacket(buffer, kInfoRequestLength);
  const int32_t stored = getPacket(buffer, kCmdSystemInfo.replyMax);
  // A shorter or longer reply would leave the fields to bytes it never sent.
  if (stored != static_cast<int32_t>(kInfoReplyLength)) return InfoResult::kNoReply;
  uint8_t sum = 0;
  for (uint32_t i = 0; i < kInfoReplyLength; ++i)
    sum = static_cast<uint8_t>(sum + buffer[i]);
  if (sum != 0) return InfoResult::kBadChecksum;

  // 0 flash, 4 RAM, 8 user program, 12 extra (32-bit each); 16 minor, 17 major version;
  // 18 device ID; 19 core clock; 20 peripheral clock; 21 checksum.
  flashSize = littleEndian32(buffer + 0);
  ramSize = littleEndian32(buffer + 4);
  userProgramSize = littleEndian32(buffer + 8);
  extraInfo = littleEndian32(buffer + 12);
  deviceId = buffer[18];
  coreFreq = buffer[19];
  periphFreq = buffer[20];
  snprintf(blVersion, sizeof blVersion, "TALVORIN SBL V%d.%d", buffer[17], buffer[16]);
  return InfoResult::kStored;
}

void sblpic32::printPICData() {
  printf("System info:          \n");
  printf("- BL Version       : %s\n", blVersion);
  printf("- Device ID        : %u (32MX%s)\n", deviceId, processorName(deviceId));
  printf("- Core frequency   : %u MHz\n", coreFreq);
  printf("- Peripheral freq. : %u MHz\n", periphFreq);
  printf("- Flash size       : %u Bytes (%u kB)\n", flashSize, flashSize / 1024);
  printf("- RAM size    \t   : %u Bytes (%u kB)\n", ramSize, ramSize / 1024);
  printf("- User program size: %u Bytes", userProgramSize);
  // Measured against the flash a user program may occupy; a board without any has no share.
  if (flashSize > kReservedFlashBytes) {
    const double share = static_cast<double>(userProgramSize) /
                         static_cast<double>(flashSize - kReservedFlashBytes) * 100.0;
    printf(" (%2.1f%s)", share, "%");
  }
  printf("\n\n");
}

unsigned sblpic32::cutcrlf(char* line) {
  return ::cutcrlf(line);
}

int sblpic32::validateHexFile(FILE* file) {
  return ::validateHexFile(file);
}
