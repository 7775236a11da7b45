// The ELF's symbol table read again with libelf, for the names that the listing's headings do
// not keep: those outside flash and the absolute ones.
#include "naming/elfnames.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include "symbols/elffile.h"
#include "symbols/elfsections.h"

namespace {

// The names that tell the listing nothing: compiler-local labels and empty ones.
bool isShownName(const char* name) {
  return name[0] != '\0' && strncmp(name, ".L", 2) != 0;
}

// A label is kept only where the symbol's flags say it marks compressed code.
bool isFlaggedLabel(const GElf_Sym& symbol) {
  return symbolIsaOf(symbol.st_other) != SymbolIsa::kMips32;
}

void addSymbol(const GElf_Sym& symbol, const char* name, uint32_t order, NameSources* sources) {
  const unsigned type = GELF_ST_TYPE(symbol.st_info);
  const uint32_t value = static_cast<uint32_t>(symbol.st_value);
  if (symbol.st_shndx == SHN_UNDEF || !isShownName(name)) return;
  if (symbol.st_shndx == SHN_ABS) {
    if (value >= kPeripheralStart && value < kPeripheralEnd)
      sources->registers.push_back({value, 0, NameRank::kObject, order, sources->keep(name)});
    return;
  }
  NameRank rank = NameRank::kLabel;
  if (type == STT_FUNC)
    rank = NameRank::kFunction;
  else if (type == STT_OBJECT)
    rank = NameRank::kObject;
  else if (type != STT_NOTYPE || !isFlaggedLabel(symbol))
    return;
  const uint32_t size = rank == NameRank::kLabel ? 0 : static_cast<uint32_t>(symbol.st_size);
  sources->symbols.push_back({value & ~1u, size, rank, order, sources->keep(name)});
}

const char* readSymbols(Elf* elf, NameSources* sources) {
  GElf_Shdr header;
  Elf_Scn* section = findSymbolTable(elf, &header);
  if (section == nullptr) return "no symbol table";
  Elf_Data* data = elf_getdata(section, nullptr);
  Elf_Scn* namesSection = elf_getscn(elf, header.sh_link);
  Elf_Data* names = namesSection != nullptr ? elf_getdata(namesSection, nullptr) : nullptr;
  if (data == nullptr || names == nullptr || names->d_buf == nullptr) return elf_errmsg(-1);
  const char* text = static_cast<const char*>(names->d_buf);
  const size_t count = header.sh_entsize != 0 ? header.sh_size / header.sh_entsize : 0;
  for (size_t i = 1; i < count; ++i) {
    GElf_Sym symbol;
    if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr) return "unreadable symbols";
    if (symbol.st_name >= names->d_size ||
        memchr(text + symbol.st_name, '\0', names->d_size - symbol.st_name) == nullptr)
      continue;
    addSymbol(symbol, text + symbol.st_name, static_cast<uint32_t>(i), sources);
  }
  return nullptr;
}

} // namespace

bool readElfNames(const char* elfName, NameSources* sources, char* why, size_t whySize) {
  const int fd = open(elfName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    snprintf(why, whySize, "%s", strerror(errno));
    return false;
  }
  const char* reason = elf_version(EV_CURRENT) == EV_NONE ? elf_errmsg(-1) : nullptr;
  Elf* elf = reason == nullptr ? elf_begin(fd, ELF_C_READ, nullptr) : nullptr;
  if (reason == nullptr && elf == nullptr) reason = elf_errmsg(-1);
  if (reason == nullptr) reason = readSymbols(elf, sources);
  if (reason != nullptr) snprintf(why, whySize, "%s", reason);
  elf_end(elf);
  close(fd);
  return reason == nullptr;
}

void addMapNames(const MapTable& map, NameSources* sources) {
  for (unsigned i = 0; i < map.count; ++i) {
    const MapEntry& entry = map.entry[i];
    if (entry.kind != EntryKind::kFunction) continue;
    sources->symbols.push_back(
        {entry.address & ~1u, 0, NameRank::kMapName, i, sources->keep(entry.name)});
  }
}
