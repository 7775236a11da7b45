// The bootloader's commands: the first byte of every request, the name an explanation gives
// the request, and the longest reply it may get.
#pragma once

#include <cstdint>

struct Command {
  uint8_t code;      // byte 0 of the request
  const char* name;  // "The <name> request"
  uint32_t replyMax; // getPacket's maxLength: the reply's payload, its checksum byte on top
  bool hasAddress;   // a block request, whose address tells which block
};

// A block request's header: command, 0, word count, block address; its reply echoes it.
constexpr uint32_t kBlockHeaderSize = 8;

constexpr Command kCmdReadBlock{0x02, "read-block", 600, true};              // reply: header, block
constexpr Command kCmdWriteBlock{0x03, "write-block", 20, true};             // header, the block
constexpr Command kCmdBlankBlock{0x04, "blank-block", 20, true};             // header: erase it
constexpr Command kCmdEndProgramming{0x05, "end-of-programming", 10, false}; // 05 00 01 01, size
constexpr Command kCmdSystemInfo{0x06, "information", 22, false};            // 06 00 02 00

constexpr Command bootloaderCommands[] = {kCmdReadBlock, kCmdWriteBlock, kCmdBlankBlock,
                                          kCmdEndProgramming, kCmdSystemInfo};

// The row of `code`; nullptr for a byte that is no command of the bootloader.
inline const Command* commandOf(uint8_t code) {
  for (const Command& command : bootloaderCommands)
    if (command.code == code) return &command;
  return nullptr;
}
