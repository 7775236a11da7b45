// Hands what the code follower found to the listing's tables, only where the map and the ELF
// leave bytes open: its code as instruction-set regions and, when neither is there, everything
// it did not reach as data (beside them, whatever they leave open is listed as before).
#pragma once

#include "follow/follower.h"
#include "follow/image.h"
#include "symbols/tables.h"

// With `codeOnly`, only the instruction-set regions.
void addFollowedCode(const Image& image, const FollowedCode& code, bool codeOnly,
                     ListingTables* tables);

// The whole of it from the HEX file `input` (read from where it stands to its end).
void followInput(FILE* input, bool codeOnly, ListingTables* tables);
