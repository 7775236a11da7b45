// The ELF's symbols taken as the ELF reader reads them, for the names that the listing's
// headings do not keep: those outside flash and the absolute ones.
#include "naming/elfnames.h"

#include <cstring>

namespace {

// The names that tell the listing nothing: compiler-local labels and empty ones.
bool isShownName(const char* name) {
  return name[0] != '\0' && strncmp(name, ".L", 2) != 0;
}

// A label is kept only where the symbol's flags say it marks compressed code.
bool isFlaggedLabel(const GElf_Sym& symbol) {
  return symbolIsaOf(symbol.st_other) != SymbolIsa::kMips32;
}

// The table's first entry, index 0, is no symbol.
void addSymbol(void* context, const GElf_Sym& symbol, const char* name, uint32_t order) {
  NameSources* sources = static_cast<NameSources*>(context);
  const unsigned type = GELF_ST_TYPE(symbol.st_info);
  const uint32_t value = static_cast<uint32_t>(symbol.st_value);
  if (order == 0 || symbol.st_shndx == SHN_UNDEF || !isShownName(name)) return;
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

} // namespace

ElfSymbolVisitor elfNamesVisitor(NameSources* sources) {
  return {addSymbol, sources};
}

void addMapNames(const MapTable& map, NameSources* sources) {
  for (unsigned i = 0; i < map.count; ++i) {
    const MapEntry& entry = map.entry[i];
    if (entry.kind != EntryKind::kFunction) continue;
    sources->symbols.push_back(
        {entry.address & ~1u, 0, NameRank::kMapName, i, sources->keep(entry.name)});
  }
}
