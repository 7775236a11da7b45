// Why a serial port would not open, told in one line on standard error.
#include "openreason.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include "shownname.h"

namespace {

constexpr size_t kMaxListed = 32; // serial devices named for a missing one; more are counted
constexpr size_t kEntryNameSize = 32 + 256; // a folder of the table, a name

struct SerialFolder {
  const char* path;
  const char* prefix; // of the names that are serial devices; "" for every name
};

constexpr SerialFolder serialFolders[] = {
    {"/dev", "ttyUSB"},        // USB serial adapters
    {"/dev", "ttyACM"},        // USB modems (CDC ACM)
    {"/dev/serial/by-id", ""}, // stable names of the adapters plugged in
};

struct DeviceList {
  char names[kMaxListed][kEntryNameSize];
  const char* sorted[kMaxListed];
  size_t count = 0;
  size_t beyond = 0; // found but not kept
};

void collectSerialDevices(const SerialFolder& folder, DeviceList* list) {
  DIR* dir = opendir(folder.path);
  if (dir == nullptr) return;
  const size_t prefixLength = strlen(folder.prefix);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.' || strncmp(entry->d_name, folder.prefix, prefixLength) != 0)
      continue;
    if (list->count == kMaxListed) {
      ++list->beyond;
      continue;
    }
    char* name = list->names[list->count];
    snprintf(name, kEntryNameSize, "%s/%s", folder.path, entry->d_name);
    list->sorted[list->count++] = name;
  }
  closedir(dir);
}

// "; serial devices here: A B" or "; no serial device is connected", on the open line.
void listSerialDevices() {
  DeviceList list;
  for (const SerialFolder& folder : serialFolders)
    collectSerialDevices(folder, &list);
  if (list.count == 0) {
    fputs("; there is no serial device (/dev/ttyUSB*, /dev/ttyACM*, /dev/serial/by-id/*)", stderr);
    return;
  }
  // The same order on every run, whatever order the folders give.
  std::sort(list.sorted, list.sorted + list.count,
            [](const char* a, const char* b) { return strcmp(a, b) < 0; });
  fputs("; serial devices:", stderr);
  for (size_t i = 0; i < list.count; ++i) {
    fputc(' ', stderr);
    showName(stderr, list.sorted[i]);
  }
  if (list.beyond > 0) fprintf(stderr, " and %zu more", list.beyond);
}

// A device that no group may use: only its owner (root, as a rule) opens it, until a udev rule
// gives it a group.
void sayOnlyItsOwner(uid_t owner) {
  char buffer[1024];
  passwd entry;
  passwd* found = nullptr;
  fputs("; no group may read and write it, only its owner", stderr);
  if (getpwuid_r(owner, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    fprintf(stderr, " \"%s\"", found->pw_name);
  else
    fprintf(stderr, " %u", static_cast<unsigned>(owner));
  fputs(": a udev rule (in /etc/udev/rules.d/) can give it to a group such as dialout", stderr);
}

// The group whose members may read and write the device, when its mode lets them.
void suggestGroup(const char* device) {
  struct stat status;
  if (stat(device, &status) != 0) return;
  if ((status.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
    sayOnlyItsOwner(status.st_uid);
    return;
  }
  char buffer[1024];
  group entry;
  group* found = nullptr;
  if (getgrgid_r(status.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    fprintf(stderr,
            "; the user must be in the group \"%s\" that owns it"
            " (sudo usermod -aG %s $USER, then log in again)",
            found->gr_name, found->gr_name);
  else
    fprintf(stderr, "; the user must be in the group %u that owns it",
            static_cast<unsigned>(status.st_gid));
}

} // namespace

void explainOpenFailure(const char* device, int error) {
  if (error == 0) return;
  showName(stderr, device);
  if (error == ENOTTY) {
    fprintf(stderr, ": not a serial device (%s)\n", strerror(error));
    return;
  }
  fprintf(stderr, ": %s", strerror(error));
  if (error == EACCES) suggestGroup(device);
  if (error == ENOENT) listSerialDevices();
  if (error == ENXIO || error == ENODEV) {
    fputs("; the adapter is unplugged or was re-enumerated", stderr);
    listSerialDevices(); // it may be back under another name
  }
  fputs("\n", stderr);
}
