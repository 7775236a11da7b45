// Both passes of a listing run in the test's own process, as the program runs them, over tables
// the test has filled: the cheapest way to see what a change of the passes lists.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "listing/listing.h"

// The listing's lines of `input` (its header first, when `header` names the input), from its
// start; `input` is closed.
inline std::string listedByBothPasses(FILE* input, const ListingTables& tables,
                                      FirstPassFindings* findings, const char* header = nullptr) {
  EXPECT_EQ(collectTargets(input, tables, findings), FirstPass::kCollected);
  rewind(input);
  FILE* out = tmpfile();
  if (header != nullptr) writeListingHeader(out, header, (std::string(header) + ".s").c_str());
  static ListingText pending; // large: static, as in the program
  writeListing(input, out, tables, *findings, &pending);
  fclose(input);
  std::string text(static_cast<size_t>(ftell(out)), '\0');
  rewind(out);
  EXPECT_EQ(fread(text.data(), 1, text.size(), out), text.size());
  fclose(out);
  return text;
}
