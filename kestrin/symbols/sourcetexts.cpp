// Finding and reading the source files named by the line table.
#include "symbols/sourcetexts.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>

namespace {

bool isRegularFile(const std::string& path) {
  struct stat status;
  // stat follows symbolic links, so a link to a regular file counts, and a folder does not.
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool hasDriveLetter(const char* path) {
  // The second character is read only after a letter, so an empty path is not read past its end.
  return isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

bool isWindowsPath(const char* path) {
  // A relative path with only "/" counts as a plain one, even when it was recorded on Windows.
  return hasDriveLetter(path) || strchr(path, '\\') != nullptr;
}

// The path's parts, split at "/" and, in a Windows path, at "\"; a drive letter left out.
std::vector<std::string> partsOf(const char* path, bool windows) {
  if (windows && hasDriveLetter(path)) path += 2;
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = path;; ++p) {
    // The terminator counts as a separator, so the last part is stored before the loop ends.
    // "C:\proj\.\src/main.c" gives "proj", "src" and "main.c"; ".." is kept as a part.
    if (*p == '/' || (windows && *p == '\\') || *p == '\0') {
      if (!part.empty() && part != ".") parts.push_back(part);
      part.clear();
      if (*p == '\0') break;
      continue;
    }
    part += *p;
  }
  return parts;
}

// The entry of `folder` named `part`, else one that differs from it only in case.
bool findPart(const std::string& folder, const std::string& part, bool ignoreCase,
              std::string* found) {
  struct stat status;
  // The exact name is tried first, which spares reading the folder and prefers it to an entry that
  // differs in case.
  if (stat((folder + "/" + part).c_str(), &status) == 0) {
    *found = part;
    return true;
  }
  if (!ignoreCase) return false;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool matched = false;
  while (const dirent* entry = readdir(dir))
    if (strcasecmp(entry->d_name, part.c_str()) == 0) {
      *found = entry->d_name;
      matched = true;
      break;
    }
  closedir(dir);
  return matched;
}

// `parts` from `first` on under `folder`, each part matched as findPart matches it.
bool findUnder(const std::string& folder, const std::vector<std::string>& parts, size_t first,
               bool ignoreCase, std::string* path) {
  std::string at = folder;
  for (size_t i = first; i < parts.size(); ++i) {
    std::string part;
    if (!findPart(at, parts[i], ignoreCase, &part)) return false;
    at += "/" + part;
  }
  *path = at;
  // Every part may exist and the last still be a folder, which is no source file.
  return isRegularFile(at);
}

// The longest trailing part of `parts` under `folder`, exact first, for a Windows path also with
// its case ignored.
bool findTrailing(const std::string& folder, const std::vector<std::string>& parts, bool windows,
                  std::string* path) {
  // The whole path comes first, then one leading part less each time: "home/me/main.c" is tried as
  // such, then as "me/main.c" and "main.c". A longer part with its case ignored goes before a
  // shorter exact one.
  for (size_t first = 0; first < parts.size(); ++first) {
    if (findUnder(folder, parts, first, false, path)) return true;
    if (windows && findUnder(folder, parts, first, true, path)) return true;
  }
  return false;
}

std::string folderOf(const char* name) {
  // "out/app.elf" gives "out" and "app.elf" gives "."; "/app.elf" gives an empty name, which the
  // "/" added by the caller turns into the root.
  const char* slash = strrchr(name, '/');
  return slash == nullptr ? std::string(".") : std::string(name, static_cast<size_t>(slash - name));
}

bool findSource(const char* recorded, const SourceSearch& search, std::string* path) {
  const bool windows = isWindowsPath(recorded);
  // A relative path is tried here against the current directory, before the ELF's folder.
  if (!windows && isRegularFile(recorded)) {
    *path = recorded;
    return true;
  }
  if (!windows && recorded[0] != '/' && isRegularFile(folderOf(search.elfName) + "/" + recorded)) {
    *path = folderOf(search.elfName) + "/" + recorded;
    return true;
  }
  const std::vector<std::string> parts = partsOf(recorded, windows);
  // The order of the folders decides: the first with any match wins, even if a later one holds a
  // longer part of the path.
  for (const char* folder : *search.folders)
    if (findTrailing(folder, parts, windows, path)) return true;
  return false;
}

bool readWhole(const std::string& path, std::vector<char>* bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char piece[1 << 16];
  for (size_t got = 0; (got = fread(piece, 1, sizeof piece, file)) > 0;)
    bytes->insert(bytes->end(), piece, piece + got);
  // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
  const bool read = ferror(file) == 0;
  fclose(file);
  return read;
}

void indexLines(SourceText* text) {
  const std::vector<char>& bytes = text->bytes;
  if (bytes.empty()) return;
  text->lineStart.push_back(0);
  // The last byte is left out, so a final newline starts no empty line: "a\nb\n" gives the starts
  // 0 and 2, two lines.
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == '\n') text->lineStart.push_back(static_cast<uint32_t>(i + 1));
}

} // namespace

bool SourceText::line(uint32_t number, const char** text, size_t* length) const {
  if (number == 0 || number > lineStart.size()) return false;
  const size_t start = lineStart[number - 1];
  size_t end = number < lineStart.size() ? lineStart[number] : bytes.size();
  if (end > start && bytes[end - 1] == '\n') --end;
  if (end > start && bytes[end - 1] == '\r') --end; // a file written on Windows
  *text = bytes.data() + start;
  *length = end - start;
  return true;
}

void readSourceTexts(const SourceLines& lines, const SourceSearch& search, SourceTexts* texts,
                     std::vector<uint32_t>* missing) {
  // One entry for each file, found or not, keeps the indexes equal to those in `lines`.
  texts->file.assign(lines.files.size(), SourceText{});
  missing->clear();
  for (uint32_t i = 0; i < lines.files.size(); ++i) {
    SourceText* text = &texts->file[i];
    std::string path;
    const bool found =
        findSource(lines.fileName(i), search, &path) && readWhole(path, &text->bytes);
    // After a read error the bytes read so far stay, but without line starts line() finds nothing
    // in them.
    if (found) indexLines(text);
    if (!found) missing->push_back(i);
  }
}
