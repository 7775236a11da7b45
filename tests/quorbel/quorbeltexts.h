// What quorbel prints, byte for byte, and the small programs that the tests hand it.
#pragma once

#include <string>

#include "testsupport.h"

inline const std::string kBanner = "\nTALVORIN Serial Programmer, V0.6 (February, 2020)\n"
                                   "Copyright (c) the kestrin and quorbel authors\n"
                                   "Released under the MIT License\n\n";
inline const std::string kPrompt = "Press reset to start";
// On a terminal the prompt is blanked out before what overwrites it.
inline const std::string kPromptBlanked = "\r" + std::string(kPrompt.size(), ' ');
// `bytes` as quorbel writes them to a terminal rather than a pipe.
inline std::string onTerminal(std::string bytes) {
  const std::string left = kPrompt + "\r";
  for (size_t at = bytes.find(left); at != std::string::npos; at = bytes.find(left, at + 1))
    bytes.insert(at + kPrompt.size(), kPromptBlanked);
  return bytes;
}
inline const std::string kProgramming = "\rProgramming: ";
// The whole progress bar of a write and the start of the verification that follows it.
inline const std::string kBar = kProgramming + "...................." + " 100%\nVerifying:   ... ";
inline const std::string kVerifying = "\rVerifying TALVORIN flash. Wait... ";
inline const std::string kSuccess = "Success :)\n\n";

// What `quorbel -i` shows for the board that talvorin-sim plays by default.
inline const std::string kExampleBoardInfo = "System info:          \n"
                                             "- BL Version       : TALVORIN SBL V1.3\n"
                                             "- Device ID        : 56 (32MX360F512L)\n"
                                             "- Core frequency   : 80 MHz\n"
                                             "- Peripheral freq. : 40 MHz\n"
                                             "- Flash size       : 524288 Bytes (512 kB)\n"
                                             "- RAM size    \t   : 131072 Bytes (128 kB)\n"
                                             "- User program size: 12288 Bytes (2.4%)\n"
                                             "\n";

// The line on standard error that follows a failure line: its pieces.
inline const std::string kNotInBootloader =
    "the board may not be in its bootloader (press reset when asked, or check the RTS wiring)";
inline const std::string kNoReply =
    " got no reply: " + kNotInBootloader + ", or the cable was pulled";
inline const std::string kNoValidReply =
    " got no valid reply: " + kNotInBootloader + ", or the line garbles bytes (check the cable)";
inline const std::string kScriptHint = "; in scripts, -t <seconds> gives up on a silent board";
inline const std::string kTryAgain = "write again, and check the board's supply if it fails again";
inline const std::string kNoGreeting =
    "No greeting came from the board: " + kNotInBootloader + ", or the cable was pulled";

inline const std::string kMissingPort = "/dev/no-such-adapter";

// Four program bytes at physical 0x1D000234 (image offset 0x234), which an erased board does
// not hold.
inline const std::string kProgramAt234 =
    hexUpperAddress(0x1D00) + hexRecord(0, 0x0234, {0x12, 0x34, 0x56, 0x78}) + kHexEndOfFile;
// One word for the boot flash only: nothing lands in the program flash.
inline const std::string kBootFlashOnly =
    hexUpperAddress(0x1FC0) + hexRecord(0, 0, {1, 2, 3, 4}) + kHexEndOfFile;
// The note on standard error of the bytes (more than one) that a write ("written") or a
// verification ("verified") leaves out, with their runs.
inline std::string unreachableNote(const std::string& count, const std::string& verb,
                                   const std::string& runs) {
  return "quorbel: " + count + " outside program flash are not " + verb + ": " + runs +
         "; the bootloader cannot reach them\n";
}
// What a write ("written") or a verification ("verified") of it says on standard error first.
inline std::string bootFlashOnlyNote(const std::string& verb) {
  return unreachableNote("4 bytes", verb, "0x1FC00000-0x1FC00003 (boot flash)");
}
// Three blocks: words at offsets 0x000, 0x200 and 0x400 (span 1028 bytes). Requests of a
// write: 1 the information, 2 to 4 the blocks, 5 to 7 the reads, 8 the end of programming.
inline const std::string kThreeBlocks =
    hexUpperAddress(0x1D00) + hexRecord(0, 0x0000, {0x01, 0x02, 0x03, 0x04}) +
    hexRecord(0, 0x0200, {0x05, 0x06, 0x07, 0x08}) +
    hexRecord(0, 0x0400, {0x09, 0x0A, 0x0B, 0x0C}) + kHexEndOfFile;
