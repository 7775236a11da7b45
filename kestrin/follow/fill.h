// Hands what the code follower found to the listing's tables, only where the map and the ELF
// leave bytes open: its code as instruction-set regions, everything it did not reach as data.
#pragma once

#include "follow/follower.h"
#include "follow/image.h"
#include "symbols/tables.h"

void addFollowedCode(const Image& image, const FollowedCode& code, ListingTables* tables);

// The whole of it from the HEX file `input` (read from where it stands to its end).
void followInput(FILE* input, ListingTables* tables);
