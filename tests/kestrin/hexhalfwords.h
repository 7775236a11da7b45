// A HEX file's halfwords as kestrin's record reader gives them, for the tests that hand the
// same code to objdump.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "input/hexrecord.h"

// Every halfword of the HEX file at `path` by its kseg0 address and-ed with `addressMask`.
inline std::map<uint32_t, uint16_t> hexHalfwordsOf(const std::string& path, uint32_t addressMask) {
  std::map<uint32_t, uint16_t> halves;
  FILE* file = fopen(path.c_str(), "r");
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return halves;
  HexRecordReader reader(false, RecordWords::kFilled);
  HexRecord record;
  while (reader.importHexRecord(file, &record) == 0)
    for (uint32_t i = 0; i < record.wordCount; ++i) {
      const uint32_t address = (record.address + 4 * i) & addressMask;
      halves[address] = static_cast<uint16_t>(record.words[i]);
      halves[address + 2] = static_cast<uint16_t>(record.words[i] >> 16);
    }
  fclose(file);
  return halves;
}
