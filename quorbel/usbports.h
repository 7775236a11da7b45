// Serial adapters by their USB identity: `-p usb:VID:PID[:SERIAL]` found through sysfs
// (/sys/class/tty/*/device, up to the USB device's idVendor, idProduct and serial), and the
// list of the adapters there are.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Stands for "/" when set (sys/class/tty and dev/ below it): only the tests set it, to find
// adapters in a made-up tree.
constexpr const char* kSystemRootVariable = "TALVORIN_SYSTEM_ROOT";

struct UsbAdapter {
  std::string vendor;  // idVendor, four hexadecimal digits as sysfs gives them
  std::string product; // idProduct
  std::string serial;  // empty when the device has none
  std::string name;    // its product string; empty when it has none
  std::string device;  // the tty's device node, /dev/ttyUSB0
};

// A port name of the form usb:...; whether it is a sound identity is a question of its own.
bool namesUsbIdentity(const char* port);

// The tty devices under `root` (empty: "/") whose device is part of a USB device, in the
// order of their names (ttyUSB2 before ttyUSB10).
std::vector<UsbAdapter> listUsbAdapters(const std::string& root);

// One line an adapter on `out`: its identity as -p takes it, its product name, its device.
void printUsbAdapters(FILE* out, const std::vector<UsbAdapter>& adapters);

// What the search for the adapter that a port of the form usb:... names found.
struct UsbSearch {
  bool sound = false;               // the port is usb:VID:PID or usb:VID:PID:SERIAL
  size_t matching = 0;              // the adapters of that identity
  std::string device;               // found(): the device of the one that matches
  std::vector<UsbAdapter> adapters; // every adapter there is, to choose from
  bool found() const { return matching == 1; }
};

// The adapter that `port` names among those under `root`; nothing is printed.
UsbSearch findUsbAdapter(const char* port, const std::string& root);

// Why the search found no one adapter, on standard error: a line that says why and the list of
// the adapters there are.
void explainUsbMiss(const char* port, const UsbSearch& search);
