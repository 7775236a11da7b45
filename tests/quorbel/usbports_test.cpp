// Adapters by their USB identity: a made-up sysfs tree in a temporary folder, laid out as the
// kernel lays out the real one (each tty's device a link into /sys/devices, below the USB
// device that holds the ids), read by the finder and by the built quorbel through the
// variable that stands the tree in for "/".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "quorbelrun.h"
#include "quorbeltexts.h"
#include "testsupport.h"
#include "usbports.h"

namespace {

void makeFolders(const std::string& path) {
  for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at)
    mkdir(path.substr(0, at).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

struct FakeAdapter {
  const char* tty;
  const char* usbPath;  // below sys/devices: the USB device
  const char* portPath; // below the USB device: the tty's device (the interface or its port)
  const char* vendor;
  const char* product;
  const char* serial; // nullptr: no attribute
  const char* name;   // nullptr: no attribute
};

// Two FT232R adapters told apart by their serials, a CH340 without one, a CDC-ACM board; a
// UART of the machine's own and a virtual terminal, which are no USB devices.
const FakeAdapter kAdapters[] = {
    {"ttyUSB0", "pci0000:00/0000:00:14.0/usb1/1-1", "1-1:1.0/ttyUSB0", "0403", "6001", "A50285BI",
     "FT232R USB UART"},
    {"ttyUSB10", "pci0000:00/0000:00:14.0/usb1/1-2", "1-2:1.0/ttyUSB10", "0403", "6001", "A9XK3L1Q",
     "FT232R USB UART"},
    {"ttyUSB2", "pci0000:00/0000:00:14.0/usb1/1-3", "1-3:1.0/ttyUSB2", "1a86", "7523", nullptr,
     "USB Serial"},
    {"ttyACM0", "pci0000:00/0000:00:14.0/usb2/2-1", "2-1:1.0", "04d8", "000a", "0001", nullptr},
};

class UsbTree : public testing::Test {
protected:
  void SetUp() override {
    for (const FakeAdapter& a : kAdapters)
      addAdapter(a);
    // A UART of the machine: its device leads to no idVendor below the tree's top.
    makeFolders(sys("devices/platform/serial8250/tty/ttyS0"));
    makeFolders(sys("class/tty/ttyS0"));
    symlink("../../../devices/platform/serial8250", sys("class/tty/ttyS0/device").c_str());
    makeFolders(sys("class/tty/tty0")); // a virtual terminal has no device at all
    makeFolders(root() + "/dev");
  }

  std::string root() const { return dir.path(); }
  std::string sys(const std::string& path) const { return root() + "/sys/" + path; }
  std::vector<std::string> environment() const {
    return {std::string(kSystemRootVariable) + "=" + root()};
  }

  RunResult quorbel(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUORBEL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return runBounded(argv, dir.path(), environment());
  }

  TempDir dir;

private:
  void addAdapter(const FakeAdapter& a) {
    const std::string usb = sys(std::string("devices/") + a.usbPath);
    const std::string port = usb + "/" + a.portPath;
    makeFolders(port);
    writeFile(usb + "/idVendor", std::string(a.vendor) + "\n");
    writeFile(usb + "/idProduct", std::string(a.product) + "\n");
    if (a.serial != nullptr) writeFile(usb + "/serial", std::string(a.serial) + "\n");
    if (a.name != nullptr) writeFile(usb + "/product", std::string(a.name) + "\n");
    const std::string classEntry = sys(std::string("class/tty/") + a.tty);
    makeFolders(classEntry);
    symlink((std::string("../../../devices/") + a.usbPath + "/" + a.portPath).c_str(),
            (classEntry + "/device").c_str());
  }
};

// The list, in the order of the devices' names, with ROOT for the tree's top.
const std::string kList = "usb:04d8:000a:0001\t-\tROOT/dev/ttyACM0\n"
                          "usb:0403:6001:A50285BI\tFT232R USB UART\tROOT/dev/ttyUSB0\n"
                          "usb:1a86:7523\tUSB Serial\tROOT/dev/ttyUSB2\n"
                          "usb:0403:6001:A9XK3L1Q\tFT232R USB UART\tROOT/dev/ttyUSB10\n";

std::string withRoot(std::string text, const std::string& root) {
  for (size_t at; (at = text.find("ROOT")) != std::string::npos;)
    text.replace(at, 4, root);
  return text;
}

TEST_F(UsbTree, ListsEveryUSBSerialAdapterAndNothingElse) {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  printUsbAdapters(out, listUsbAdapters(root()));
  fclose(out);
  EXPECT_EQ(std::string(text, size), withRoot(kList, root()));
  free(text);
}

struct Lookup {
  const char* port;
  const char* device; // below ROOT/dev; nullptr: none found
  const char* reason; // after the port on standard error, before the list
};

const Lookup kLookups[] = {
    {"usb:0403:6001:A9XK3L1Q", "ttyUSB10", ""},
    {"usb:0403:6001:A50285BI", "ttyUSB0", ""},
    {"usb:1a86:7523", "ttyUSB2", ""},
    {"usb:403:6001:A50285BI", "ttyUSB0", ""},
    {"usb:1A86:7523", "ttyUSB2", ""},
    {"usb:04d8:000a:0001", "ttyACM0", ""},
    {"usb:0403:6001", nullptr,
     ": 2 USB serial adapters have this identity (usb:VID:PID:SERIAL names one)"},
    {"usb:0403:6015", nullptr, ": no USB serial adapter has this identity"},
    {"usb:0403:6001:A50285BJ", nullptr, ": no USB serial adapter has this identity"},
    {"usb:1a86:7523:X1", nullptr, ": no USB serial adapter has this identity"},
    {"usb:0403", nullptr,
     ": not a USB identity (usb:VID:PID or usb:VID:PID:SERIAL, hexadecimal ids)"},
    {"usb:0403:6001:", nullptr,
     ": not a USB identity (usb:VID:PID or usb:VID:PID:SERIAL, hexadecimal ids)"},
    {"usb:00403:6001", nullptr,
     ": not a USB identity (usb:VID:PID or usb:VID:PID:SERIAL, hexadecimal ids)"},
    {"usb:04g3:6001", nullptr,
     ": not a USB identity (usb:VID:PID or usb:VID:PID:SERIAL, hexadecimal ids)"},
};

void PrintTo(const Lookup& c, std::ostream* os) {
  *os << c.port;
}

class UsbLookup : public UsbTree, public testing::WithParamInterface<Lookup> {};

// The built quorbel as a user runs it: the device found is the one it opens (there is none
// in the tree, so it says so), or status 3 with the reason and the list.
TEST_P(UsbLookup, FindsTheOneAdapterOrListsThemAll) {
  const Lookup& c = GetParam();
  const RunResult result = quorbel({"-i", "-p", c.port});
  EXPECT_EQ(result.status, 3);
  if (c.device != nullptr) {
    const std::string device = root() + "/dev/" + c.device;
    EXPECT_EQ(result.out, kBanner + "ERROR: opening (\"" + device + "\")\n");
    EXPECT_EQ(result.err.substr(0, device.size() + 1), device + ":") << result.err;
    const UsbSearch search = findUsbAdapter(c.port, root());
    EXPECT_TRUE(search.found());
    EXPECT_EQ(search.device, device);
  } else {
    EXPECT_EQ(result.out, kBanner + "ERROR: opening (\"" + c.port + "\")\n");
    EXPECT_EQ(result.err, std::string(c.port) + c.reason + "; the USB serial adapters:\n" +
                              withRoot(kList, root()));
  }
}

INSTANTIATE_TEST_SUITE_P(Identities, UsbLookup, testing::ValuesIn(kLookups),
                         [](const testing::TestParamInfo<Lookup>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST_F(UsbTree, ListIsPrintedWithoutTheBanner) {
  for (const char* option : {"-l", "--list"}) {
    const RunResult result = quorbel({option});
    EXPECT_EQ(result.status, 0) << option;
    EXPECT_EQ(result.out, withRoot(kList, root())) << option;
    EXPECT_EQ(result.err, "") << option;
  }
}

TEST(UsbAdapters, NoneIsSaidOnStandardError) {
  TempDir empty;
  const RunResult list = runBounded({QUORBEL_BIN, "-l"}, empty.path(),
                                    {std::string(kSystemRootVariable) + "=" + empty.path()});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(list.err, "quorbel: no USB serial adapter is plugged in\n");
  const RunResult lookup = runBounded({QUORBEL_BIN, "-i", "-p", "usb:0403:6001"}, empty.path(),
                                      {std::string(kSystemRootVariable) + "=" + empty.path()});
  EXPECT_EQ(lookup.status, 3);
  EXPECT_EQ(lookup.out, kBanner + "ERROR: opening (\"usb:0403:6001\")\n");
  EXPECT_EQ(lookup.err,
            "usb:0403:6001: no USB serial adapter has this identity; no USB serial adapter is"
            " plugged in\n");
}

// The adapter found by its serial is the board quorbel talks to: its device node stands for
// the simulated board's terminal.
TEST_F(UsbTree, TheAdapterFoundIsTheBoardQuorbelTalksTo) {
  TempDir boardDir;
  SimulatedBoard board(boardDir, {}); // greets whenever its terminal is opened
  ASSERT_EQ(symlink(board.path().c_str(), (root() + "/dev/ttyUSB10").c_str()), 0);
  const RunResult result = quorbel({"-i", "-p", "usb:0403:6001:A9XK3L1Q"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + kPrompt + "\r" + kExampleBoardInfo);
  EXPECT_EQ(result.err, "");
}

} // namespace
