#include "mapfile.h"

// Placeholder until the map reader lands.
unsigned parseFile(FILE*, MapTable* map) { return map->count = 0; }
int checkMapInfo(const MapTable*, uint32_t, unsigned) { return -1; }
