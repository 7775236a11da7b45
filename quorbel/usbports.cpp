// Serial adapters by their USB identity, found through sysfs: each tty's device is followed up
// to the USB device above it, which holds the ids, the serial and the product string.
#include "usbports.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>

#include "hexfile.h"
#include "shownname.h"

namespace {

constexpr const char* kPrefix = "usb:";
constexpr size_t kMostIdDigits = 4;

// What `-p usb:...` asks for; the ids as numbers, so that 403 and 0403 are one.
struct UsbIdentity {
  uint32_t vendor = 0;
  uint32_t product = 0;
  bool withSerial = false;
  std::string serial;
};

// One to four hexadecimal digits up to a ":" (or the text's end) into `value`; `rest` after them.
bool readId(const char* text, uint32_t* value, const char** rest) {
  const size_t digits = strcspn(text, ":");
  if (digits == 0 || digits > kMostIdDigits) return false;
  if (!readHex(text, static_cast<int>(digits), value)) return false;
  *rest = text + digits;
  return true;
}

// usb:VID:PID or usb:VID:PID:SERIAL, the serial being all that follows (it may hold colons).
bool readIdentity(const char* port, UsbIdentity* identity) {
  const char* at = port + strlen(kPrefix);
  if (!readId(at, &identity->vendor, &at) || *at++ != ':') return false;
  if (!readId(at, &identity->product, &at)) return false;
  if (*at == '\0') return true;
  identity->withSerial = true;
  identity->serial = at + 1;
  return !identity->serial.empty();
}

// The first line of a sysfs attribute; empty when there is none.
std::string attribute(const std::string& folder, const char* name) {
  std::ifstream file(folder + "/" + name);
  std::string line;
  std::getline(file, line);
  return line;
}

bool isUsbDevice(const std::string& folder) {
  return !attribute(folder, "idVendor").empty() && !attribute(folder, "idProduct").empty();
}

// The USB device above `tty`'s device, empty when it has none (a UART on the board, a
// virtual terminal): the walk ends at the sysfs root.
std::string usbDeviceOf(const std::string& sysfs, const std::string& tty) {
  char resolved[PATH_MAX];
  if (realpath((sysfs + "/class/tty/" + tty + "/device").c_str(), resolved) == nullptr) return "";
  char top[PATH_MAX];
  if (realpath(sysfs.c_str(), top) == nullptr) return "";
  std::string folder = resolved;
  const std::string limit = top;
  while (folder.size() > limit.size() && folder.compare(0, limit.size(), limit) == 0) {
    if (isUsbDevice(folder)) return folder;
    folder.resize(folder.rfind('/'));
  }
  return "";
}

std::vector<std::string> ttyNames(const std::string& sysfs) {
  std::vector<std::string> names;
  DIR* dir = opendir((sysfs + "/class/tty").c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return strverscmp(a.c_str(), b.c_str()) < 0;
  });
  return names;
}

// Read by the rule of -p's ids: the kernel writes four digits, and attribute() drops the newline.
bool sameId(const std::string& text, uint32_t id) {
  uint32_t value = 0;
  const char* rest = nullptr;
  return readId(text.c_str(), &value, &rest) && *rest == '\0' && value == id;
}

bool matches(const UsbAdapter& adapter, const UsbIdentity& identity) {
  return sameId(adapter.vendor, identity.vendor) && sameId(adapter.product, identity.product) &&
         (!identity.withSerial || adapter.serial == identity.serial);
}

// After the reason, what there is to choose from.
void sayAdapters(const std::vector<UsbAdapter>& adapters) {
  if (adapters.empty()) {
    fputs("; no USB serial adapter is plugged in\n", stderr);
    return;
  }
  fputs("; the USB serial adapters:\n", stderr);
  printUsbAdapters(stderr, adapters);
}

} // namespace

bool namesUsbIdentity(const char* port) {
  return strncmp(port, kPrefix, strlen(kPrefix)) == 0;
}

std::vector<UsbAdapter> listUsbAdapters(const std::string& root) {
  const std::string sysfs = root + "/sys";
  std::vector<UsbAdapter> adapters;
  for (const std::string& tty : ttyNames(sysfs)) {
    const std::string usb = usbDeviceOf(sysfs, tty);
    if (usb.empty()) continue;
    adapters.push_back({attribute(usb, "idVendor"), attribute(usb, "idProduct"),
                        attribute(usb, "serial"), attribute(usb, "product"), root + "/dev/" + tty});
  }
  return adapters;
}

void printUsbAdapters(FILE* out, const std::vector<UsbAdapter>& adapters) {
  for (const UsbAdapter& adapter : adapters) {
    std::string identity = kPrefix + adapter.vendor + ":" + adapter.product;
    if (!adapter.serial.empty()) identity += ":" + adapter.serial;
    showName(out, identity.c_str());
    fputc('\t', out);
    showName(out, adapter.name.empty() ? "-" : adapter.name.c_str());
    fputc('\t', out);
    showName(out, adapter.device.c_str());
    fputc('\n', out);
  }
}

UsbSearch findUsbAdapter(const char* port, const std::string& root) {
  UsbSearch search;
  UsbIdentity identity;
  search.sound = readIdentity(port, &identity);
  search.adapters = listUsbAdapters(root);
  for (const UsbAdapter& adapter : search.adapters)
    if (search.sound && matches(adapter, identity)) {
      ++search.matching;
      search.device = adapter.device;
    }
  return search;
}

void explainUsbMiss(const char* port, const UsbSearch& search) {
  showName(stderr, port);
  if (!search.sound)
    fputs(": not a USB identity (usb:VID:PID or usb:VID:PID:SERIAL, hexadecimal ids)", stderr);
  else if (search.matching == 0)
    fputs(": no USB serial adapter has this identity", stderr);
  else
    fprintf(stderr, ": %zu USB serial adapters have this identity (usb:VID:PID:SERIAL names one)",
            search.matching);
  sayAdapters(search.adapters);
}
