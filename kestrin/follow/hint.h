// Whether a program listed without a map, an ELF or -f looks like code of another set than the
// MIPS32 it is listed in: the hint that kestrin -f would list it.
#pragma once

#include "listing/listing.h"

// The reset code decodes as microMIPS and not as MIPS32 (outside the PIC32MZ/MK pair), or most
// words are no MIPS32 instruction.
bool looksLikeMicroMips(const WordCensus& census);
