// The flash image: loading HEX text into it, and writing and verifying it against a board that
// the test plays itself on the far side of a pseudo-terminal, byte by byte on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "commands.h"
#include "framing.h"
#include "hexfile.h"
#include "outcomeprint.h"
#include "quorbeltexts.h"
#include "sblpic32.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFlash512K = 524288;
constexpr uint32_t kKseg0 = 0x9D000000;

// ---- HEX text ----

std::string dataRecord(uint32_t address, const Bytes& bytes) {
  return hexRecord(0, address, bytes);
}

int load(sblpic32& programmer, const std::string& text) {
  TempDir dir;
  writeFile(dir.file("program.hex"), text);
  FILE* file = fopen(dir.file("program.hex").c_str(), "rb");
  const int code = programmer.importHexFile(file);
  fclose(file);
  return code;
}

// ---- the loader ----

struct Placed {
  uint32_t offset;
  Bytes bytes;
};

struct LoadCase {
  const char* why;
  std::string text;
  std::vector<Placed> placed; // everything else stays 0xFF
  uint32_t maxAddress;
  std::string note = ""; // what a write says of the bytes left out, on standard error
};

// The note of bytes left out, for more than one byte.
std::string notWritten(const std::string& count, const std::string& runs) {
  return unreachableNote(count, "written", runs);
}

const LoadCase kLoadCases[] = {
    {"an empty file", "", {}, 0},
    {"records before any extended address",
     dataRecord(0, countingBytes(16, 1)) + kHexEndOfFile,
     {},
     0,
     notWritten("16 bytes", "0x00000000-0x0000000F (other)")},
    {"upper address 0",
     hexUpperAddress(0) + dataRecord(0x10, countingBytes(4, 1)),
     {},
     0,
     notWritten("4 bytes", "0x00000010-0x00000013 (other)")},
    {"upper address below the window",
     hexUpperAddress(0x1CFF) + dataRecord(0xFFF0, countingBytes(16, 1)),
     {},
     0,
     notWritten("16 bytes", "0x1CFFFFF0-0x1CFFFFFF (other)")},
    {"upper address above the window",
     hexUpperAddress(0x1D08) + dataRecord(0, countingBytes(16, 1)),
     {},
     0,
     notWritten("16 bytes", "0x1D080000-0x1D08000F (other)")},
    {"boot flash",
     hexUpperAddress(0x1FC0) + dataRecord(0x0000, countingBytes(16, 1)),
     {},
     0,
     notWritten("16 bytes", "0x1FC00000-0x1FC0000F (boot flash)")},
    {"boot flash and the configuration words, with a program",
     hexUpperAddress(0x1FC0) + dataRecord(0x0000, countingBytes(16, 1)) +
         dataRecord(0x2FF0, countingBytes(16, 0x40)) + hexUpperAddress(0x1D00) + dataRecord(0, {7}),
     {{0, {7}}},
     0x1D000000,
     notWritten("32 bytes", "0x1FC00000-0x1FC0000F (boot flash), 0x1FC02FF0-0x1FC02FFF "
                            "(configuration words)")},
    {"a record across the end of boot flash is cut at each region",
     hexUpperAddress(0x1FC0) + dataRecord(0x2FE8, countingBytes(32, 1)),
     {},
     0,
     notWritten("32 bytes", "0x1FC02FE8-0x1FC02FEF (boot flash), 0x1FC02FF0-0x1FC02FFF "
                            "(configuration words), 0x1FC03000-0x1FC03007 (other)")},
    {"records that meet or overlap make one run, each byte counted once",
     hexUpperAddress(0x1FC0) + dataRecord(0x0010, countingBytes(16, 1)) +
         dataRecord(0x0000, countingBytes(16, 1)) + dataRecord(0x0008, countingBytes(16, 1)) +
         dataRecord(0x0040, {1, 2}),
     {},
     0,
     notWritten("34 bytes", "0x1FC00000-0x1FC0001F (boot flash), 0x1FC00040-0x1FC00041 "
                            "(boot flash)")},
    {"one configuration byte",
     hexUpperAddress(0x1FC0) + dataRecord(0x2FFF, {0x7F}),
     {},
     0,
     "quorbel: 1 byte outside program flash is not written: 0x1FC02FFF (configuration words); the"
     " bootloader cannot reach it\n"},
    {"a record at the top of the address space goes on from 0",
     hexUpperAddress(0xFFFF) + dataRecord(0xFFF8, countingBytes(16, 1)),
     {},
     0,
     notWritten("16 bytes", "0x00000000-0x00000007 (other), 0xFFFFFFF8-0xFFFFFFFF (other)")},
    {"the first byte of the window",
     hexUpperAddress(0x1D00) + dataRecord(0, {0x12, 0x34, 0x56, 0x78}) + kHexEndOfFile,
     {{0, {0x12, 0x34, 0x56, 0x78}}},
     0x1D000003},
    {"the last upper address of the window",
     hexUpperAddress(0x1D07) + dataRecord(0xF000, countingBytes(4, 1)),
     {{0x7F000, countingBytes(4, 1)}},
     0x1D07F003},
    {"a record across a 64 KiB block continues into the next one",
     hexUpperAddress(0x1D00) + dataRecord(0xFFF8, countingBytes(16, 1)),
     {{0xFFF8, countingBytes(16, 1)}},
     0x1D010007},
    {"the upper address applies to the records after it only",
     dataRecord(0x100, countingBytes(4, 1)) + hexUpperAddress(0x1D01) +
         dataRecord(0x100, countingBytes(4, 9)) + hexUpperAddress(0x1FC0) +
         dataRecord(0x100, countingBytes(4, 50)),
     {{0x10100, countingBytes(4, 9)}},
     0x1D010103,
     notWritten("8 bytes", "0x00000100-0x00000103 (other), 0x1FC00100-0x1FC00103 (boot flash)")},
    {"a record after the end-of-file record is loaded",
     hexUpperAddress(0x1D00) + dataRecord(0, {0xAA}) + kHexEndOfFile +
         dataRecord(0x20, {0xBB, 0xCC}),
     {{0, {0xAA}}, {0x20, {0xBB, 0xCC}}},
     0x1D000021},
    {"overlapping records: the later one wins",
     hexUpperAddress(0x1D00) + dataRecord(0x10, countingBytes(8, 0x10)) +
         dataRecord(0x14, countingBytes(8, 0x80)),
     {{0x10, {0x10, 0x11, 0x12, 0x13}}, {0x14, countingBytes(8, 0x80)}},
     0x1D00001B},
    {"records out of order keep the highest end",
     hexUpperAddress(0x1D01) + dataRecord(0, {1}) + hexUpperAddress(0x1D00) + dataRecord(0x40, {2}),
     {{0x10000, {1}}, {0x40, {2}}},
     0x1D010000},
    {"a count of 0 ends at its address - 1",
     hexUpperAddress(0x1D00) + dataRecord(0x10, {}),
     {},
     0x1D00000F},
    {"a count of 0 at the start of the window ends below it",
     hexUpperAddress(0x1D00) + dataRecord(0x0000, {}),
     {},
     0x1CFFFFFF},
    {"a count of 0 below the highest end changes nothing",
     hexUpperAddress(0x1D00) + dataRecord(0x40, {7}) + dataRecord(0x10, {}),
     {{0x40, {7}}},
     0x1D000040},
    {"other record types are skipped",
     hexUpperAddress(0x1D00) + hexRecord(6, 0, {1, 2}) + hexRecord(0xFF, 0x0010, {3}) +
         dataRecord(0x8, {5}),
     {{8, {5}}},
     0x1D000008},
    {"a start linear address record carries no data",
     hexUpperAddress(0x1D00) + dataRecord(0, {1, 2, 3, 4}) + hexRecord(5, 0, {0x1D, 0, 0, 0x10}) +
         kHexEndOfFile,
     {{0, {1, 2, 3, 4}}},
     0x1D000003},
    {"a record of 255 bytes, the most a record holds",
     hexUpperAddress(0x1D00) + dataRecord(0x100, countingBytes(255, 1)) + kHexEndOfFile,
     {{0x100, countingBytes(255, 1)}},
     0x1D0001FE},
    {"lower-case digits and CR LF line ends",
     ":020000041d00dd\r\n:020010000102eb\r\n:00000001FF\r\n",
     {{0x10, {1, 2}}},
     0x1D000011},
    {"bytes beyond the image are dropped, the reach is kept",
     hexUpperAddress(0x1D07) + dataRecord(0xF320, countingBytes(16, 1)),
     {{0x7F320, countingBytes(8, 1)}},
     0x1D07F32F,
     notWritten("8 bytes", "0x1D07F328-0x1D07F32F (other)")},
    {"a record wholly beyond the image",
     hexUpperAddress(0x1D07) + dataRecord(0xFFF8, countingBytes(16, 1)),
     {},
     0x1D080007,
     notWritten("16 bytes", "0x1D07FFF8-0x1D080007 (other)")},
};

void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.why;
}

class Loader : public testing::TestWithParam<LoadCase> {
protected:
  std::unique_ptr<sblpic32> programmer = std::make_unique<sblpic32>();
};

TEST_P(Loader, PlacesTheProgramFlashBytes) {
  const LoadCase& c = GetParam();
  memset(programmer->image, 0x5A, kImageSize); // a load erases what was there before
  programmer->maxAddress = 0x12345678;

  ASSERT_EQ(load(*programmer, c.text), 0);

  Bytes expected(kImageSize, 0xFF);
  for (const Placed& p : c.placed)
    std::copy(p.bytes.begin(), p.bytes.end(), expected.begin() + p.offset);
  EXPECT_EQ(memcmp(programmer->image, expected.data(), kImageSize), 0);
  EXPECT_EQ(programmer->maxAddress, c.maxAddress);
  char* note = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&note, &size);
  programmer->unwritten.report(out, "written");
  fclose(out);
  EXPECT_EQ(std::string(note, size), c.note);
  free(note);
}

INSTANTIATE_TEST_SUITE_P(Records, Loader, testing::ValuesIn(kLoadCases),
                         [](const testing::TestParamInfo<LoadCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST(LoaderLimits, StoresNothingBeyondTheImage) {
  auto programmer = std::make_unique<sblpic32>();
  programmer->flashSize = 0xA1A2A3A4;
  programmer->ramSize = 0xB1B2B3B4;
  programmer->blockSize = 512;
  // 255 bytes from the first offset past the image, over the fields that follow it.
  ASSERT_EQ(load(*programmer, hexUpperAddress(0x1D07) + dataRecord(0xF328, countingBytes(255, 1))),
            0);
  EXPECT_EQ(programmer->maxAddress, 0x1D07F426u);
  EXPECT_EQ(programmer->flashSize, 0xA1A2A3A4u);
  EXPECT_EQ(programmer->ramSize, 0xB1B2B3B4u);
  EXPECT_EQ(programmer->blockSize, 512u);
  EXPECT_EQ(programmer->image[kImageSize - 1], 0xFF);
}

// Where a byte left out of the image lies, as the note names it.
std::string regionOfByte(uint32_t address) {
  if (address >= 0x1FC00000 && address <= 0x1FC02FEF) return "boot flash";
  if (address >= 0x1FC02FF0 && address <= 0x1FC02FFF) return "configuration words";
  return "other";
}

// Every real program holds bytes in boot flash; the note's runs cover exactly the bytes that
// lie outside the image, each run in one region and all of them in order.
TEST(LoaderLimits, NamesEveryByteOfTheRealProgramsOutsideTheImage) {
  const std::string fixtures = TEST_DATA_DIR "/fixtures";
  size_t programs = 0;
  for (const std::string& folder : namesIn(fixtures)) {
    for (const std::string& name : namesIn(fixtures + "/" + folder)) {
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".hex") != 0) continue;
      SCOPED_TRACE(folder + "/" + name);
      ++programs;
      const std::string text = readFile(fixtures + "/" + folder + "/" + name);
      auto programmer = std::make_unique<sblpic32>();
      ASSERT_EQ(load(*programmer, text), 0);
      std::vector<uint32_t> outside;
      for (const auto& [address, byte] : hexBytesByAddress(text))
        if (address < kProgramFlashBase || address - kProgramFlashBase >= kImageSize)
          outside.push_back(address);
      std::vector<uint32_t> named;
      size_t bootFlash = 0;
      for (const AddressRun& run : programmer->unwritten.byRegion()) {
        EXPECT_TRUE(named.empty() || run.first > named.back());
        for (uint64_t address = run.first; address <= run.last; ++address) {
          named.push_back(static_cast<uint32_t>(address));
          EXPECT_EQ(regionOfByte(run.first), regionOfByte(static_cast<uint32_t>(address)));
          EXPECT_EQ(regionName(run.first), regionOfByte(run.first));
        }
        if (regionOfByte(run.first) == "boot flash") bootFlash += run.last - run.first + 1;
      }
      EXPECT_EQ(named, outside);
      EXPECT_EQ(programmer->unwritten.byteCount(), outside.size());
      EXPECT_GT(bootFlash, 0u);
    }
  }
  EXPECT_GE(programs, 11u);
}

// The same program written again by another tool loads the same image.
TEST(LoaderLimits, LoadsARewrittenProgramLikeItsOriginal) {
  const std::string program = readFile(TEST_DATA_DIR "/fixtures/yoshihiroogura-mx170-mrubyc/"
                                                     "pic32mx170_mrubyc_21.production.hex");
  auto original = std::make_unique<sblpic32>();
  ASSERT_EQ(load(*original, program), 0);
  ASSERT_GT(original->maxAddress, 0x1D010000u) << "a program past its first 64 KiB";
  auto programmer = std::make_unique<sblpic32>();
  for (const HexLayout& layout : rewriteLayouts()) {
    EXPECT_EQ(load(*programmer, rewrittenHex(program, layout)), 0) << layout.name;
    EXPECT_EQ(programmer->maxAddress, original->maxAddress) << layout.name;
    EXPECT_EQ(memcmp(programmer->image, original->image, kImageSize), 0) << layout.name;
  }
}

// Which files are invalid is the validation's own table (tests/hexfile); one with a good
// data record before its bad line stands for them all here.
TEST(LoaderLimits, AnInvalidFileLeavesImageAndReachAlone) {
  auto programmer = std::make_unique<sblpic32>();
  ASSERT_EQ(load(*programmer, hexUpperAddress(0x1D00) + dataRecord(0x100, countingBytes(16, 1))),
            0);
  const Bytes before(programmer->image, programmer->image + kImageSize);
  EXPECT_EQ(load(*programmer,
                 hexUpperAddress(0x1D00) + dataRecord(0, {1, 2, 3, 4}) + ":0400000001020304F3\n"),
            kHexBadChecksum);
  EXPECT_EQ(memcmp(programmer->image, before.data(), kImageSize), 0);
  EXPECT_EQ(programmer->maxAddress, 0x1D00010Fu);
}

// A stream that reads `first` until it is rewound, and `second` from then on: a file written
// anew between the loader's two readings of it.
class ChangingFile {
public:
  ChangingFile(std::string first, std::string second) : texts{std::move(first), std::move(second)} {
    stream = fopencookie(this, "r", {&ChangingFile::read, nullptr, &ChangingFile::seek, nullptr});
  }
  ~ChangingFile() { fclose(stream); }
  FILE* stream;

private:
  static ssize_t read(void* cookie, char* buffer, size_t size) {
    auto* self = static_cast<ChangingFile*>(cookie);
    const std::string& text = self->texts[self->current];
    const size_t count = std::min(size, text.size() - self->at);
    memcpy(buffer, text.data() + self->at, count);
    self->at += count;
    self->readOnce = true;
    return static_cast<ssize_t>(count);
  }
  static int seek(void* cookie, off64_t* offset, int whence) {
    auto* self = static_cast<ChangingFile*>(cookie);
    if (whence == SEEK_SET && *offset == 0) {
      if (self->readOnce) self->current = 1;
      self->at = 0;
    }
    *offset = static_cast<off64_t>(self->at);
    return 0;
  }

  std::string texts[2];
  int current = 0;
  size_t at = 0;
  bool readOnce = false; // a rewind after it goes to the second text
};

// Every line is checked again as it is loaded, with the validation's own check; a record cut
// short behind a good one, its count unchanged, stands for every line that check refuses.
TEST(LoaderLimits, AFileChangedBeforeItsSecondReadingLoadsNothing) {
  const std::string program = hexUpperAddress(0x1D00) + dataRecord(0, countingBytes(16, 1)) +
                              dataRecord(0x10, countingBytes(16, 1)) + kHexEndOfFile;
  const std::string changed =
      hexUpperAddress(0x1D00) + dataRecord(0, countingBytes(16, 1)) + ":FF001000010203\n";
  auto programmer = std::make_unique<sblpic32>();
  ChangingFile file(program, changed);
  ASSERT_NE(file.stream, nullptr);
  memset(programmer->image, 0x5A, kImageSize);
  EXPECT_EQ(programmer->importHexFile(file.stream), kHexBadLength);
  EXPECT_EQ(std::count(programmer->image, programmer->image + kImageSize, 0xFF),
            static_cast<long>(kImageSize))
      << "no half-loaded image";
  EXPECT_EQ(programmer->maxAddress, 0u);
}

TEST(LoaderLimits, ALoadReplacesTheWholeEarlierImage) {
  auto programmer = std::make_unique<sblpic32>();
  ASSERT_EQ(load(*programmer, hexUpperAddress(0x1D01) + dataRecord(0, countingBytes(16, 1))), 0);
  ASSERT_EQ(load(*programmer, hexUpperAddress(0x1D00) + dataRecord(0x20, {9})), 0);
  EXPECT_EQ(programmer->maxAddress, 0x1D000020u);
  EXPECT_EQ(programmer->image[0x10000], 0xFF);
  EXPECT_EQ(programmer->image[0x20], 9);
}

// ---- a board on the far side of a pseudo-terminal ----

Bytes hexBytes(const char* text) {
  Bytes bytes;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    bytes.push_back(static_cast<uint8_t>(strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    p += 2;
  }
  return bytes;
}

struct Request {
  Bytes wire;    // as it crossed the line, start bytes to end byte
  Bytes payload; // unescaped, checksum byte dropped
  bool checksumHolds = false;
  long stdoutBytes = -1; // how much the programmer had printed when the request arrived

  uint8_t command() const { return payload.at(0); }
  uint32_t count() const { return 4u * (payload.at(2) | payload.at(3) << 8); }
  uint32_t address() const {
    return payload.at(4) | payload.at(5) << 8 | payload.at(6) << 16 |
           static_cast<uint32_t>(payload.at(7)) << 24;
  }
};

// What the board does instead of its normal reply to one request (counted from 1).
struct Fault {
  enum Kind { kNone, kReply, kHangUp, kWriteIgnored } kind = kNone;
  Bytes reply; // sent as it stands for kReply
};

class Board {
public:
  Board() : flash(2 * 1024 * 1024, 0xFF) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) abort();
    port = ptsname(master);
  }
  ~Board() {
    stop = true;
    finish();
    if (master >= 0) close(master);
  }

  // Faults, status and probe are set before the board starts serving.
  void start() {
    if (!server.joinable()) server = std::thread([this] { serve(); });
  }
  // Waits until the programmer has closed its side and every byte sent was seen.
  void finish() {
    if (server.joinable()) server.join();
  }

  std::string port;
  Bytes flash; // from kseg0 0x9D000000
  uint8_t endStatus = 0;
  std::map<size_t, Fault> faults;
  std::vector<Request> requests;
  int probe = -1; // a file whose size is noted with every request

private:
  void serve() {
    Bytes wire, payload;
    bool started = false, escaped = false;
    while (!stop && master >= 0) {
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      uint8_t chunk[4096];
      const ssize_t n = read(master, chunk, sizeof chunk);
      if (n <= 0) return; // the programmer closed its side
      for (ssize_t i = 0; i < n && master >= 0; ++i) {
        const uint8_t byte = chunk[i];
        wire.push_back(byte);
        if (escaped) {
          payload.push_back(byte);
          escaped = false;
        } else if (byte == 0x05 && started) {
          escaped = true;
        } else if (byte == 0x55) {
          started = true;
          payload.clear();
        } else if (byte == 0x04 && started) {
          answer(wire, payload);
          wire.clear();
          started = false;
        } else if (started) {
          payload.push_back(byte);
        }
      }
    }
  }

  void answer(const Bytes& wire, Bytes payload) {
    Request request;
    request.wire = wire;
    uint8_t sum = 0;
    for (uint8_t byte : payload)
      sum = static_cast<uint8_t>(sum + byte);
    request.checksumHolds = !payload.empty() && sum == 0;
    if (!payload.empty()) payload.pop_back();
    request.payload = payload;
    if (probe >= 0) {
      struct stat status {};
      if (fstat(probe, &status) == 0) request.stdoutBytes = status.st_size;
    }
    requests.push_back(request);

    const Fault fault = faults.count(requests.size()) ? faults[requests.size()] : Fault{};
    if (fault.kind == Fault::kHangUp) {
      close(master);
      master = -1;
      return;
    }
    // A faulty reply still follows a request carried out.
    const Bytes normal = framed(serve(request, fault.kind == Fault::kWriteIgnored));
    const Bytes& reply = fault.kind == Fault::kReply ? fault.reply : normal;
    if (write(master, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) abort();
  }

  Bytes serve(const Request& request, bool ignoreWrite) {
    const Bytes& p = request.payload;
    if (p.size() < 8) return {};
    const Bytes header(p.begin(), p.begin() + 8);
    if (request.command() == 5) return {0x05, endStatus};
    const uint32_t offset = request.address() - kKseg0;
    if (offset >= flash.size() || flash.size() - offset < request.count()) return {};
    switch (request.command()) {
    case 2: {
      Bytes reply = header;
      reply.insert(reply.end(), flash.begin() + offset, flash.begin() + offset + request.count());
      return reply;
    }
    case 3:
      if (!ignoreWrite) std::copy(p.begin() + 8, p.end(), flash.begin() + offset);
      return header;
    case 4:
      if (!ignoreWrite) std::fill_n(flash.begin() + offset, request.count(), 0xFF);
      return header;
    default: return {};
    }
  }

  int master = -1;
  std::atomic<bool> stop{false};
  std::thread server;
};

// Standard output into a file for the time of one operation.
class StdoutCapture {
public:
  StdoutCapture() {
    fflush(stdout);
    file = tmpfile();
    saved = dup(1);
    dup2(fileno(file), 1);
  }
  ~StdoutCapture() {
    if (saved >= 0) finish();
    fclose(file);
  }
  int fd() const { return fileno(file); }
  std::string finish() {
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    saved = -1;
    std::string text;
    char chunk[4096];
    rewind(file);
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;)
      text.append(chunk, n);
    return text;
  }

private:
  FILE* file = nullptr;
  int saved = -1;
};

// A programmer connected to a board, with an image of erased flash and a 512 KiB board.
class Link : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(programmer->openSerial(board.port.c_str(), 115200), 0);
    memset(programmer->image, 0xFF, kImageSize);
    programmer->flashSize = kFlash512K;
  }

  void program(uint32_t offset, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), programmer->image + offset);
    programmer->maxAddress = kProgramFlashBase + offset + static_cast<uint32_t>(bytes.size()) - 1;
  }

  // Closes the programmer's side and waits for the board to have seen everything sent.
  const std::vector<Request>& closeLink() {
    programmer->serial.closeSerial();
    board.finish();
    return board.requests;
  }

  WriteResult write() {
    StdoutCapture capture;
    board.probe = capture.fd();
    board.start();
    const WriteResult result = programmer->writeDevice();
    printed = capture.finish();
    return result;
  }

  VerifyResult verify(uint32_t* failingAddress) {
    StdoutCapture capture;
    board.start();
    const VerifyResult result = programmer->verifyDevice(failingAddress);
    printed = capture.finish();
    return result;
  }

  bool boardHoldsImage(uint32_t size) {
    return memcmp(board.flash.data(), programmer->image, size) == 0;
  }

  Board board; // outlives the programmer, whose closing ends the board's service
  std::unique_ptr<sblpic32> programmer = std::make_unique<sblpic32>();
  std::string printed;
};

const std::string kProgressDone = "...................." // 20 dots
                                  " 100%\nVerifying:   ... ";

TEST_F(Link, WritesOneWordWithTheExactBytesOnTheWire) {
  program(0, {0x12, 0x34, 0x56, 0x78});
  EXPECT_EQ(write(), WriteResult::kWritten);
  EXPECT_EQ(printed, kProgressDone);
  const auto& requests = closeLink();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].wire, hexBytes("55 55 55 55 03 00 01 00 00 00 00 9D 12 34 56 78 4B 04"));
  EXPECT_EQ(requests[1].wire, hexBytes("55 55 55 55 02 00 01 00 00 00 00 9D 60 04"));
  EXPECT_EQ(requests[2].wire, hexBytes("55 55 55 55 05 05 00 01 01 05 04 00 00 00 F5 04"));
  EXPECT_EQ(Bytes(board.flash.begin(), board.flash.begin() + 5), hexBytes("12 34 56 78 FF"));
}

TEST_F(Link, SendsAnErasedWordAsABlankBlock) {
  programmer->maxAddress = 0x1D000000;
  board.flash[0] = 0x00;
  EXPECT_EQ(write(), WriteResult::kWritten);
  const auto& requests = closeLink();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].wire, hexBytes("55 55 55 55 05 04 00 01 00 00 00 00 9D 5E 04"));
  EXPECT_EQ(board.flash[0], 0xFF);
}

TEST_F(Link, ReadsAFullBlockWithTheExactBytesOnTheWire) {
  programmer->maxAddress = 0x1D0001FF;
  uint32_t failing = 0;
  EXPECT_EQ(verify(&failing), VerifyResult::kSame);
  EXPECT_EQ(printed, "");
  const auto& requests = closeLink();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].wire, hexBytes("55 55 55 55 02 00 80 00 00 00 00 9D E1 04"));
}

struct SpanCase {
  uint32_t maxAddress;
  uint32_t span;
  std::vector<uint32_t> counts; // of the blocks, in order from 0x9D000000
};

class Spans : public Link, public testing::WithParamInterface<SpanCase> {};

TEST_P(Spans, CutTheSpanIntoBlocks) {
  const SpanCase& c = GetParam();
  const uint32_t offset = c.maxAddress - kProgramFlashBase;
  programmer->image[offset] = 0x3C; // the last byte loaded
  programmer->image[0] = 0x01;
  programmer->maxAddress = c.maxAddress;
  board.flash.assign(board.flash.size(), 0x00); // unlike the image's erased bytes

  EXPECT_EQ(write(), WriteResult::kWritten);
  EXPECT_EQ(printed, kProgressDone);
  const auto& requests = closeLink();

  const size_t blocks = c.counts.size();
  ASSERT_EQ(requests.size(), 2 * blocks + 1);
  for (size_t k = 0; k < blocks; ++k) {
    const Request& written = requests[k];
    const Request& read = requests[blocks + k];
    const bool blank = k != 0 && k != blocks - 1;
    EXPECT_EQ(written.command(), blank ? 4 : 3) << "block " << k;
    EXPECT_EQ(written.payload.size(), blank ? 8u : 8u + c.counts[k]) << "block " << k;
    EXPECT_EQ(written.count(), c.counts[k]) << "block " << k;
    EXPECT_EQ(written.address(), kKseg0 + 512 * k) << "block " << k;
    EXPECT_EQ(read.command(), 2) << "block " << k;
    EXPECT_EQ(read.payload.size(), 8u);
    EXPECT_EQ(read.count(), c.counts[k]) << "block " << k;
    EXPECT_EQ(read.address(), kKseg0 + 512 * k) << "block " << k;
  }
  const Request& end = requests.back();
  EXPECT_EQ(Bytes(end.payload.begin(), end.payload.begin() + 4), hexBytes("05 00 01 01"));
  EXPECT_EQ(end.address(), c.span) << "the span's size where a block has its address";
  for (const Request& request : requests)
    EXPECT_TRUE(request.checksumHolds);
  EXPECT_TRUE(boardHoldsImage(c.span));
  EXPECT_EQ(board.flash[c.span], 0x00) << "nothing written beyond the span";
}

std::vector<uint32_t> blocksOf(uint32_t span) {
  std::vector<uint32_t> counts(span / 512, 512);
  if (span % 512) counts.push_back(span % 512);
  return counts;
}

INSTANTIATE_TEST_SUITE_P(Edges, Spans,
                         testing::Values(SpanCase{0x1D000000, 4, {4}}, SpanCase{0x1D000003, 4, {4}},
                                         SpanCase{0x1D000201, 516, {512, 4}},
                                         SpanCase{0x1D000FFF, 4096, blocksOf(4096)},
                                         SpanCase{0x1D07EFFF, 520192, blocksOf(520192)}));

TEST_F(Link, SendsOnlyWhollyErasedBlocksAsBlank) {
  programmer->image[511] = 0x00;
  programmer->image[2 * 512] = 0x00;
  programmer->maxAddress = 0x1D0005FF;
  EXPECT_EQ(write(), WriteResult::kWritten);
  const auto& requests = closeLink();
  ASSERT_EQ(requests.size(), 7u);
  const uint8_t commands[] = {3, 4, 3};
  const size_t lengths[] = {520, 8, 520};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(requests[k].command(), commands[k]) << "block " << k;
    EXPECT_EQ(requests[k].payload.size(), lengths[k]) << "block " << k;
  }
  EXPECT_TRUE(boardHoldsImage(3 * 512));
}

// Dots on the screen as each block after the first goes out, and in the end.
struct DotsCase {
  uint32_t blocks;
  std::vector<int> before; // dots printed when block 1, 2, ... was sent
};

class Progress : public Link, public testing::WithParamInterface<DotsCase> {};

TEST_P(Progress, TotalsTwentyDots) {
  const DotsCase& c = GetParam();
  for (uint32_t k = 0; k < c.blocks; ++k)
    programmer->image[512 * k] = static_cast<uint8_t>(k);
  programmer->maxAddress = kProgramFlashBase + 512 * c.blocks - 1;
  EXPECT_EQ(write(), WriteResult::kWritten);
  EXPECT_EQ(printed, kProgressDone);
  const auto& requests = closeLink();
  ASSERT_EQ(requests.size(), 2 * c.blocks + 1);
  std::vector<int> before;
  for (uint32_t k = 1; k < c.blocks; ++k)
    before.push_back(static_cast<int>(requests[k].stdoutBytes));
  EXPECT_EQ(before, c.before);
  EXPECT_EQ(requests[c.blocks].stdoutBytes, static_cast<long>(kProgressDone.size()))
      << "the verifying text is out before the first read";
}

std::vector<int> oneDotEach(int blocks) {
  std::vector<int> before;
  for (int k = 1; k < blocks; ++k)
    before.push_back(k);
  return before;
}

INSTANTIATE_TEST_SUITE_P(Blocks, Progress,
                         testing::Values(DotsCase{1, {}}, DotsCase{8, {2, 5, 7, 10, 12, 15, 17}},
                                         DotsCase{20, oneDotEach(20)},
                                         DotsCase{21, {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                       10, 11, 12, 13, 14, 15, 16, 17, 18, 19}}));

// ---- refusals and failures ----

struct RefusalCase {
  const char* why;
  uint32_t maxAddress;
  uint32_t flashSize;
  WriteResult write;
  VerifyResult verify;
};

const RefusalCase kRefusals[] = {
    {"no program byte loaded", 0, kFlash512K, WriteResult::kDoesNotFit, VerifyResult::kNoProgram},
    {"a record of no bytes at the start", 0x1CFFFFFF, kFlash512K, WriteResult::kDoesNotFit,
     VerifyResult::kNoProgram},
    {"one word over the limit", 0x1D07F000, kFlash512K, WriteResult::kDoesNotFit,
     VerifyResult::kTooLarge},
    {"a flash of 4096 bytes", 0x1D000000, 4096, WriteResult::kDoesNotFit, VerifyResult::kTooLarge},
    {"a flash of 4095 bytes", 0x1D000000, 4095, WriteResult::kDoesNotFit, VerifyResult::kTooLarge},
    {"a flash size never set", 0x1D000000, 0, WriteResult::kDoesNotFit, VerifyResult::kTooLarge},
    {"beyond the image on a larger board", 0x1D07F328, 2 * kFlash512K, WriteResult::kDoesNotFit,
     VerifyResult::kTooLarge},
    {"the whole reach of the window", 0x1D07FFFF, 2 * kFlash512K, WriteResult::kDoesNotFit,
     VerifyResult::kTooLarge},
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.why;
}

class Refusals : public Link, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, SendNothing) {
  const RefusalCase& c = GetParam();
  programmer->maxAddress = c.maxAddress;
  programmer->flashSize = c.flashSize;
  uint32_t failing = 0x11111111;
  EXPECT_EQ(write(), c.write);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(verify(&failing), c.verify);
  EXPECT_EQ(failing, 0x11111111u);
  EXPECT_TRUE(closeLink().empty());
}

INSTANTIATE_TEST_SUITE_P(Spans, Refusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

// 592 bytes are the most that a read reply of 601 bytes carries after its header.
TEST_F(Link, RefusesABlockSizeThatTheBuffersCannotCarry) {
  programmer->maxAddress = 0x1D000FFF;
  for (uint32_t blockSize : {0u, 2u, 596u}) {
    programmer->blockSize = blockSize;
    uint32_t failing = 0;
    EXPECT_EQ(programmer->writeDevice(), WriteResult::kDoesNotFit) << blockSize;
    EXPECT_EQ(programmer->verifyDevice(&failing), VerifyResult::kTooLarge) << blockSize;
  }
  programmer->blockSize = 592;
  EXPECT_EQ(write(), WriteResult::kWritten);
  const auto& requests = closeLink();
  ASSERT_EQ(requests.size(), 2u * 7 + 1);
  EXPECT_EQ(requests[6].count(), 4096u - 6 * 592);
}

TEST_F(Link, AcceptsTheWholeImageOnALargerBoard) {
  programmer->flashSize = 2 * kFlash512K;
  programmer->image[kImageSize - 1] = 0x42;
  programmer->maxAddress = kProgramFlashBase + kImageSize - 1;
  EXPECT_EQ(write(), WriteResult::kWritten);
  const auto& requests = closeLink();
  EXPECT_EQ(requests.back().address(), kImageSize);
  EXPECT_EQ(board.flash[kImageSize - 1], 0x42);
}

TEST_F(Link, AcceptsAFlashJustLargeEnoughForOneWord) {
  programmer->flashSize = 4100;
  programmer->maxAddress = 0x1D000000;
  EXPECT_EQ(write(), WriteResult::kWritten);
}

struct WriteFailure {
  const char* why;
  size_t blocks;
  size_t at; // request number of the fault, from 1
  Fault fault;
  uint8_t endStatus;
  WriteResult result;
  std::string printed;
  size_t requests;
};

const Bytes kBadChecksum{0x55, 0x03, 0x00, 0x04};
const Bytes kEmptyPacket{0x55, 0x04};

Bytes payloadOf(size_t count) {
  return framed(Bytes(count, 0x11));
}

const WriteFailure kWriteFailures[] = {
    {"a bad block reply in the third of eight blocks",
     8,
     3,
     {Fault::kReply, kBadChecksum},
     0,
     WriteResult::kBlockUnanswered,
     ".....",
     3},
    {"a board that hangs up after the first block",
     1,
     1,
     {Fault::kHangUp, {}},
     0,
     WriteResult::kBlockUnanswered,
     "",
     1},
    {"a lone end byte for the second of two blocks",
     2,
     2,
     {Fault::kReply, Bytes{0x04}},
     0,
     WriteResult::kBlockUnanswered,
     "..........",
     2},
    {"a block reply one byte too long",
     2,
     1,
     {Fault::kReply, payloadOf(21)},
     0,
     WriteResult::kBlockUnanswered,
     "",
     1},
    {"a block reply of 21 bytes is enough",
     1,
     1,
     {Fault::kReply, payloadOf(20)},
     0,
     WriteResult::kWritten,
     kProgressDone,
     3},
    {"a block write that does not stick",
     2,
     2,
     {Fault::kWriteIgnored, {}},
     0,
     WriteResult::kVerifyFailed,
     kProgressDone,
     4},
    {"a bad read reply while verifying",
     2,
     4,
     {Fault::kReply, kBadChecksum},
     0,
     WriteResult::kVerifyFailed,
     kProgressDone,
     4},
    {"a bad end-of-programming reply",
     1,
     3,
     {Fault::kReply, kBadChecksum},
     0,
     WriteResult::kEndUnanswered,
     kProgressDone,
     3},
    {"an end-of-programming reply of its checksum alone",
     1,
     3,
     {Fault::kReply, framed(Bytes{})},
     0,
     WriteResult::kEndUnanswered,
     kProgressDone,
     3},
    {"an empty end-of-programming reply",
     1,
     3,
     {Fault::kReply, kEmptyPacket},
     0,
     WriteResult::kEndUnanswered,
     kProgressDone,
     3},
    {"end-of-programming status 1", 1, 0, {}, 1, WriteResult::kBoardFailed, kProgressDone, 3},
    {"end-of-programming status 2", 1, 0, {}, 2, WriteResult::kBoardFailed, kProgressDone, 3},
    {"end-of-programming status 3 is success",
     1,
     0,
     {},
     3,
     WriteResult::kWritten,
     kProgressDone,
     3},
    {"an end-of-programming reply of one byte and its checksum",
     1,
     3,
     {Fault::kReply, framed(Bytes{0x05})},
     0,
     WriteResult::kWritten,
     kProgressDone,
     3},
};

void PrintTo(const WriteFailure& c, std::ostream* os) {
  *os << c.why;
}

class WriteFailures : public Link, public testing::WithParamInterface<WriteFailure> {};

TEST_P(WriteFailures, EndTheWriteWithTheirCode) {
  const WriteFailure& c = GetParam();
  for (size_t k = 0; k < c.blocks; ++k)
    programmer->image[512 * k] = 0x00;
  programmer->maxAddress = kProgramFlashBase + 512 * static_cast<uint32_t>(c.blocks) - 1;
  board.faults[c.at] = c.fault;
  board.endStatus = c.endStatus;
  EXPECT_EQ(write(), c.result);
  EXPECT_EQ(printed, c.printed);
  EXPECT_EQ(closeLink().size(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(Faults, WriteFailures, testing::ValuesIn(kWriteFailures),
                         [](const testing::TestParamInfo<WriteFailure>& info) {
                           return "case" + std::to_string(info.index);
                         });

// Each block and end request takes a reply up to its command's length, its checksum byte on
// top, and no longer.
struct ReplyLengthCase {
  const Command* command;
  size_t at;        // request number, from 1
  bool blank;       // the block is all 0xFF
  uint32_t payload; // bytes of the reply before its checksum byte
  WriteResult result;
};

const ReplyLengthCase kReplyLengths[] = {
    {&kCmdWriteBlock, 1, false, kCmdWriteBlock.replyMax, WriteResult::kWritten},
    {&kCmdWriteBlock, 1, false, kCmdWriteBlock.replyMax + 1, WriteResult::kBlockUnanswered},
    {&kCmdBlankBlock, 1, true, kCmdBlankBlock.replyMax, WriteResult::kWritten},
    {&kCmdBlankBlock, 1, true, kCmdBlankBlock.replyMax + 1, WriteResult::kBlockUnanswered},
    {&kCmdEndProgramming, 3, false, kCmdEndProgramming.replyMax, WriteResult::kWritten},
    {&kCmdEndProgramming, 3, false, kCmdEndProgramming.replyMax + 1, WriteResult::kEndUnanswered},
};

void PrintTo(const ReplyLengthCase& c, std::ostream* os) {
  *os << c.command->name << " reply of " << c.payload << " bytes";
}

class ReplyLengths : public Link, public testing::WithParamInterface<ReplyLengthCase> {};

TEST_P(ReplyLengths, FollowTheCommand) {
  const ReplyLengthCase& c = GetParam();
  if (!c.blank) programmer->image[0] = 0x00;
  programmer->maxAddress = 0x1D0001FF;
  board.faults[c.at] = {Fault::kReply, payloadOf(c.payload)}; // byte 1 of 0x11: no failure
  EXPECT_EQ(write(), c.result);
  const auto& requests = closeLink();
  ASSERT_GE(requests.size(), c.at);
  EXPECT_EQ(requests[c.at - 1].command(), c.command->code);
}

INSTANTIATE_TEST_SUITE_P(Commands, ReplyLengths, testing::ValuesIn(kReplyLengths),
                         [](const testing::TestParamInfo<ReplyLengthCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST_F(Link, ReportsTheFirstDifferingAddress) {
  programmer->maxAddress = 0x1D000FFF;
  board.flash[0x234] = 0x00;
  board.flash[0x235] = 0x00;
  uint32_t failing = 0;
  EXPECT_EQ(verify(&failing), VerifyResult::kDiffers);
  EXPECT_EQ(failing, 0x9D000234u);
  EXPECT_EQ(closeLink().size(), 2u) << "reading stops at the differing block";
}

TEST_F(Link, LeavesTheFailingAddressAloneOnSuccess) {
  program(0, countingBytes(700, 1));
  std::copy(programmer->image, programmer->image + 700, board.flash.begin());
  uint32_t failing = 0x11111111;
  EXPECT_EQ(verify(&failing), VerifyResult::kSame);
  EXPECT_EQ(failing, 0x11111111u);
  EXPECT_EQ(closeLink().size(), 2u);
}

struct VerifyFailure {
  const char* why;
  size_t at;
  Fault fault;
};

// A read-block reply as the board frames it: the header it echoes, then `count` zero bytes.
Bytes readReply(uint16_t words, uint32_t address, size_t count) {
  Bytes payload{0x02, 0x00, static_cast<uint8_t>(words), static_cast<uint8_t>(words >> 8)};
  for (int i = 0; i < 4; ++i)
    payload.push_back(static_cast<uint8_t>(address >> (8 * i)));
  payload.resize(8 + count, 0x00);
  return framed(payload);
}

// Block 1 of the three: a short reply must fail even where an earlier reply's bytes would match.
const VerifyFailure kVerifyFailures[] = {
    {"a bad checksum", 2, {Fault::kReply, kBadChecksum}},
    {"an empty packet", 2, {Fault::kReply, kEmptyPacket}},
    {"a lone end byte", 2, {Fault::kReply, Bytes{0x04}}},
    {"a reply one word short", 2, {Fault::kReply, framed(Bytes(8 + 508, 0x00))}},
    {"a reply of its header alone", 2, {Fault::kReply, framed(Bytes(8, 0x00))}},
    {"a reply longer than 601 bytes", 2, {Fault::kReply, framed(Bytes(601, 0x00))}},
    {"a board that hangs up", 2, {Fault::kHangUp, {}}},
    // The bytes would match: only the header tells that they belong to another request.
    {"the reply to the block before", 2, {Fault::kReply, readReply(128, 0x9D000000, 512)}},
    {"the reply to the block after", 2, {Fault::kReply, readReply(128, 0x9D000400, 512)}},
    {"a reply of another word count", 2, {Fault::kReply, readReply(127, 0x9D000200, 512)}},
    {"a reply to a kseg1 address", 2, {Fault::kReply, readReply(128, 0xBD000200, 512)}},
};

void PrintTo(const VerifyFailure& c, std::ostream* os) {
  *os << c.why;
}

class VerifyFailures : public Link, public testing::WithParamInterface<VerifyFailure> {};

TEST_P(VerifyFailures, AreFailedReads) {
  memset(programmer->image, 0x00, 3 * 512);
  std::fill_n(board.flash.begin(), 3 * 512, 0x00);
  programmer->maxAddress = 0x1D0005FF;
  board.faults[GetParam().at] = GetParam().fault;
  uint32_t failing = 0x11111111;
  EXPECT_EQ(verify(&failing), VerifyResult::kReadUnanswered);
  EXPECT_EQ(failing, 0x11111111u);
  EXPECT_EQ(closeLink().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Replies, VerifyFailures, testing::ValuesIn(kVerifyFailures),
                         [](const testing::TestParamInfo<VerifyFailure>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST_F(Link, AcceptsAReadReplyOfExactlyTheBlock) {
  memset(programmer->image, 0x00, 512);
  programmer->maxAddress = 0x1D0001FF;
  board.faults[1] = {Fault::kReply, readReply(128, 0x9D000000, 512)};
  uint32_t failing = 0;
  EXPECT_EQ(verify(&failing), VerifyResult::kSame);
}

// Only the word count and the address are the request's own; the command byte and the byte
// after it are not examined.
TEST_F(Link, TakesAReadReplyByItsWordCountAndAddress) {
  memset(programmer->image, 0x00, 512);
  programmer->maxAddress = 0x1D0001FF;
  Bytes payload = hexBytes("07 FF 80 00 00 00 00 9D");
  payload.resize(8 + 512, 0x00);
  board.faults[1] = {Fault::kReply, framed(payload)};
  uint32_t failing = 0;
  EXPECT_EQ(verify(&failing), VerifyResult::kSame);
}

} // namespace
