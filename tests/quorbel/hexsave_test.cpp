// The read-back's own Intel HEX writer: the text byte for byte, a round trip through the
// programmer's own loader, and a full disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "readback.h"
#include "sblpic32.h"
#include "testsupport.h"

namespace {

using Flash = std::vector<uint8_t>;

// What writeFlashHex writes for `flash`, read back from a scratch file.
std::string hexTextOf(const Flash& flash) {
  TempDir dir;
  const std::string path = dir.file("flash.hex");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_TRUE(writeFlashHex(fd, flash.data(), static_cast<uint32_t>(flash.size())));
  close(fd);
  return readFile(path);
}

TEST(FlashHex, WritesOnlyTheRowsThatHoldData) {
  Flash flash(0x10020, 0xFF);
  for (int i = 0; i < 16; ++i)
    flash[0x20 + i] = static_cast<uint8_t>(i);
  flash[0x10010] = 0x00;
  EXPECT_EQ(hexTextOf(flash), ":020000041D00DD\n"
                              ":10002000000102030405060708090A0B0C0D0E0F58\n"
                              ":020000041D01DC\n"
                              ":1000100000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEF\n"
                              ":00000001FF\n");
  EXPECT_EQ(hexTextOf(Flash(64, 0xFF)), hexUpperAddress(0x1D00) + kHexEndOfFile)
      << "an erased flash";
  EXPECT_EQ(hexTextOf(Flash{1, 2, 3, 4}),
            hexUpperAddress(0x1D00) + hexRecord(0, 0, {1, 2, 3, 4}) + kHexEndOfFile)
      << "a last row shorter than 16 bytes";
}

// Whatever the bytes, the programmer's own loader finds them again, 0xFF elsewhere.
TEST(FlashHex, LoadsBackAsTheSameBytes) {
  const uint32_t sizes[] = {4, 16, 4100, 0x10000, 0x10004, 520192};
  auto programmer = std::make_unique<sblpic32>();
  for (const uint32_t size : sizes) {
    Flash flash(size, 0xFF);
    for (uint32_t i = 0; i < size; ++i)
      if (i % 97 < 40) flash[i] = static_cast<uint8_t>(i * 31 + i / 256);
    TempDir dir;
    const std::string path = dir.file("flash.hex");
    writeFile(path, hexTextOf(flash));
    FILE* file = fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(programmer->importHexFile(file), 0) << size;
    fclose(file);
    for (uint32_t i = 0; i < kImageSize; ++i) {
      const uint8_t expected = i < size ? flash[i] : 0xFF;
      if (programmer->image[i] != expected) {
        ADD_FAILURE() << "size " << size << ": offset " << i;
        break;
      }
    }
  }
}

TEST(FlashHex, ReportsAFullDisk) {
  const int fd = open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  Flash flash(20000, 0x00);
  errno = 0;
  EXPECT_FALSE(writeFlashHex(fd, flash.data(), static_cast<uint32_t>(flash.size())));
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
}

} // namespace
