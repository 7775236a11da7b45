// The read-back's own Intel HEX writer and the file that appears only complete: the text byte
// for byte, a round trip through the programmer's own loader, and failures that leave nothing.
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

TEST(PendingFile, AppearsUnderItsNameOnlyWhenCommitted) {
  TempDir dir;
  const std::string name = dir.file("back.hex");
  writeFile(name, "old\n");
  PendingFile file;
  ASSERT_TRUE(createBeside(name.c_str(), &file));
  EXPECT_EQ(std::string(file.tempName).rfind("back.hex.", 0), 0u);
  EXPECT_TRUE(fileExists(dir.file(file.tempName))) << "beside its final name";
  ASSERT_EQ(write(file.fd, "new\n", 4), 4);
  EXPECT_EQ(readFile(name), "old\n") << "not before it is complete";
  ASSERT_TRUE(commitFile(&file, name.c_str()));
  EXPECT_EQ(readFile(name), "new\n");
  EXPECT_EQ(file.fd, -1);

  PendingFile dropped;
  ASSERT_TRUE(createBeside(name.c_str(), &dropped));
  const std::string temp = dir.file(dropped.tempName);
  ASSERT_TRUE(fileExists(temp));
  discardFile(&dropped);
  EXPECT_FALSE(fileExists(temp));
  EXPECT_EQ(readFile(name), "new\n");
}

TEST(PendingFile, AFailedRenameLeavesNothing) {
  TempDir dir;
  const std::string folder = dir.file("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((folder + "/inside").c_str(), 0755), 0); // a folder that is not empty
  PendingFile file;
  ASSERT_TRUE(createBeside(folder.c_str(), &file)) << "the driver refuses it before";
  const std::string temp = dir.file(file.tempName);
  ASSERT_TRUE(fileExists(temp));
  EXPECT_FALSE(commitFile(&file, folder.c_str()));
  EXPECT_FALSE(fileExists(temp));
  EXPECT_FALSE(replaceableFile(folder.c_str()));
  EXPECT_TRUE(replaceableFile(dir.file("missing").c_str()));
}

} // namespace
