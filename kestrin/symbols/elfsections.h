// The ELF's sections as both of its readers, the headings' and the names', look them up.
#pragma once

#include <gelf.h>
#include <libelf.h>

// The first symbol table of `elf`, its header in `*header`; null when it has none.
inline Elf_Scn* findSymbolTable(Elf* elf, GElf_Shdr* header) {
  for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr;
       section = elf_nextscn(elf, section))
    if (gelf_getshdr(section, header) != nullptr && header->sh_type == SHT_SYMTAB) return section;
  return nullptr;
}
