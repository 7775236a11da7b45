// The branch-target table: which words add a target, the sort, the labels, their agreement with
// the plain linear table of 499 addresses and with a set of any size, the flash's edges, the
// capacity, and kestrin stopping when it is exceeded.
#include "listing/targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "isa/decoder.h"
#include "listing/lines.h"
#include "testsupport.h"

namespace {

constexpr uint32_t encodeI(uint32_t opcode, uint32_t rs, uint32_t rt, uint32_t immediate) {
  return opcode << 26 | rs << 21 | rt << 16 | (immediate & 0xFFFF);
}

// A MIPS32 word offered to the table as the first pass offers every word, code and data alike:
// decoded, and its target, where it has one, added.
void offerWord(AddressTable* table, uint32_t address, uint32_t word) {
  addTargetOf(table, decodeMips32(address, word));
}

std::unique_ptr<AddressTable> emptyTable() {
  return std::make_unique<AddressTable>();
}

// The targets in ascending order, once the table is sorted.
std::vector<uint32_t> held(AddressTable* table) {
  sortAddressTable(table);
  std::vector<uint32_t> targets(kMaxTargets);
  targets.resize(copyTargets(table, targets.data()));
  EXPECT_EQ(targets.size(), targetCount(table));
  return targets;
}

std::string labelOf(const AddressTable& table, uint32_t address) {
  char label[kLabelSize];
  getLabel(&table, address, label);
  return label;
}

constexpr uint32_t kAt = 0x9D000100;

TEST(UpdateAddressTable, AddsTheTargetsOfBranchesAndJumpsOnly) {
  const struct {
    uint32_t word;
    std::vector<uint32_t> targets;
    const char* what;
  } cases[] = {
      {encodeI(1, 4, 0, 1), {kAt + 8}, "bltz"},
      {encodeI(1, 4, 1, 0xFFFF), {kAt}, "bgez to itself"},
      {encodeI(1, 4, 16, 0x8000), {kAt + 4 - 0x20000}, "bltzal"},
      {encodeI(1, 0, 17, 2), {kAt + 12}, "bgezal"},
      {encodeI(1, 4, 2, 1), {}, "bltzl"},
      {encodeI(1, 4, 3, 1), {}, "bgezl"},
      {encodeI(1, 4, 12, 1), {}, "teqi"},
      {0x08000040, {0x90000100}, "j"},
      {0x0F400000, {0x9D000000}, "jal"},
      {0x77F002B3, {0x9FC00ACC}, "jalx"},
      {encodeI(4, 1, 2, 3), {kAt + 16}, "beq"},
      {encodeI(5, 1, 2, 3), {kAt + 16}, "bne"},
      {encodeI(6, 1, 7, 3), {kAt + 16}, "blez with rt not 0"},
      {encodeI(7, 1, 0, 3), {kAt + 16}, "bgtz"},
      {encodeI(20, 1, 2, 3), {kAt + 16}, "beql"},
      {encodeI(21, 1, 2, 3), {kAt + 16}, "bnel"},
      {encodeI(22, 1, 31, 3), {kAt + 16}, "blezl with rt not 0"},
      {encodeI(23, 1, 0, 3), {kAt + 16}, "bgtzl"},
      {0x03E00008, {}, "jr"},
      {0x0320F809, {}, "jalr"},
      {0x00000000, {}, "nop"},
      {0x03FFFFFF, {}, "opcode 0 whatever its other bits"},
      {encodeI(17, 8, 0, 3), {}, "bc1f"},
      {encodeI(16, 8, 1, 3), {}, "bc0t"},
      {encodeI(9, 1, 2, 3), {}, "addiu"},
      {encodeI(35, 1, 2, 3), {}, "lw"},
      {0x42000018, {}, "eret"},
  };
  for (const auto& c : cases) {
    const auto table = emptyTable();
    offerWord(table.get(), kAt, c.word);
    EXPECT_EQ(held(table.get()), c.targets) << c.what;
  }
}

TEST(UpdateAddressTable, KeepsEachTargetOnce) {
  const auto table = emptyTable();
  offerWord(table.get(), 0x9D000000, encodeI(4, 0, 0, 3));      // to 0x9D000010
  offerWord(table.get(), 0x9D000004, encodeI(5, 1, 0, 2));      // to 0x9D000010
  offerWord(table.get(), 0x9D000008, encodeI(4, 0, 0, 0xFFFF)); // to itself
  offerWord(table.get(), 0x00000000, encodeI(4, 0, 0, 0x8000)); // wraps below 0
  offerWord(table.get(), 0xFFFFFFFC, encodeI(4, 0, 0, 0));      // wraps to 0
  offerWord(table.get(), 0x9FFFFFFC, 0x08000004);               // the next region
  offerWord(table.get(), 0x9D00000C, encodeI(4, 0, 0, 0));      // to 0x9D000010 again
  EXPECT_EQ(held(table.get()),
            (std::vector<uint32_t>{0x00000000, 0x9D000008, 0x9D000010, 0xA0000010, 0xFFFE0004}));
  EXPECT_FALSE(table->overflowed);
}

// Each case with the order written out: kseg0 and kseg1 addresses sort after every lower one.
TEST(ShellSort, SortsAscendingAsUnsignedNumbers) {
  struct Case {
    std::vector<uint32_t> addresses, sorted;
  };
  const Case cases[] = {
      {{}, {}},
      {{0x9D000000}, {0x9D000000}},
      {{0x1D000000, 0x80000000, 0x9D000000, 0xBFC00000},
       {0x1D000000, 0x80000000, 0x9D000000, 0xBFC00000}},
      {{0xFFFFFFFC, 0xBFC00000, 0x9D000010, 0x80000000, 0x7FFFFFFC, 0x00000000},
       {0x00000000, 0x7FFFFFFC, 0x80000000, 0x9D000010, 0xBFC00000, 0xFFFFFFFC}},
      {{0x9D000010, 0x00000010, 0xBFC00000, 0x1D000000, 0x9D000000},
       {0x00000010, 0x1D000000, 0x9D000000, 0x9D000010, 0xBFC00000}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> slots = c.addresses;
    slots.push_back(0xDEADBEEF); // beyond the count: untouched
    shellSort(slots.data(), static_cast<uint32_t>(c.addresses.size()));
    std::vector<uint32_t> expected = c.sorted;
    expected.push_back(0xDEADBEEF);
    EXPECT_EQ(slots, expected);
  }
}

TEST(GetLabel, NumbersTheSortedTargetsFromZero) {
  const auto table = emptyTable();
  for (uint32_t target : {0xBFC00000u, 0x9D000008u, 0x00000010u, 0x9D000000u})
    insertAddressInTable(table.get(), target);
  sortAddressTable(table.get());
  EXPECT_EQ(labelOf(*table, 0x00000010), "@L0");
  EXPECT_EQ(labelOf(*table, 0x9D000000), "@L1");
  EXPECT_EQ(labelOf(*table, 0x9D000008), "@L2");
  EXPECT_EQ(labelOf(*table, 0xBFC00000), "@L3");
  for (uint32_t absent : {0x00000000u, 0x9D000004u, 0xFFFFFFFFu, 0xBFC00004u})
    EXPECT_EQ(labelOf(*table, absent), "") << absent;
  EXPECT_EQ(labelOf(*emptyTable(), 0x9D000000), "");
}

// The table as first designed: 499 addresses, linear scans, an exchange sort of neighbours.
struct LinearTable {
  uint32_t slot[500] = {};
  void insert(uint32_t address) {
    for (uint32_t i = 1; i <= slot[0]; ++i)
      if (slot[i] == address) return;
    if (slot[0] < 499) slot[++slot[0]] = address;
  }
  void sort() {
    if (slot[0] < 2) return;
    for (uint32_t n = slot[0] - 1; n > 0; --n) {
      bool exchanged = false;
      for (uint32_t i = 1; i <= n; ++i)
        if (slot[i] > slot[i + 1]) {
          std::swap(slot[i], slot[i + 1]);
          exchanged = true;
        }
      if (!exchanged) return;
    }
  }
  std::string label(uint32_t address) const {
    for (uint32_t i = 1; i <= slot[0]; ++i)
      if (slot[i] == address) return "@L" + std::to_string(i - 1);
    return "";
  }
};

// The target of a branch or jump word, worked out independently of the decoder.
bool targetOf(uint32_t address, uint32_t word, uint32_t* target) {
  const uint32_t opcode = word >> 26, rt = (word >> 16) & 31;
  const uint32_t branch = address + 4 + (static_cast<uint32_t>(static_cast<int16_t>(word)) << 2);
  const bool regimm = opcode == 1 && (rt == 0 || rt == 1 || rt == 16 || rt == 17);
  if (regimm || (opcode >= 4 && opcode <= 7) || (opcode >= 20 && opcode <= 23)) {
    *target = branch;
    return true;
  }
  if (opcode == 2 || opcode == 3 || opcode == 29) { // j, jal, jalx
    *target = ((address + 4) & 0xF0000000) | (word & 0x03FFFFFF) << 2;
    return true;
  }
  return false;
}

// Random programs of branches near each other and jumps far away, up to 499 targets.
TEST(AddressTable, LabelsAsTheLinearTableDoesUpTo499Targets) {
  std::mt19937 random(499);
  for (uint32_t wanted : {1u, 2u, 37u, 250u, 498u, 499u}) {
    const auto table = emptyTable();
    auto linear = std::make_unique<LinearTable>();
    std::vector<uint32_t> addresses;
    for (uint32_t address = 0x9D000000; linear->slot[0] < wanted; address += 4) {
      const uint32_t kind = random() % 4;
      uint32_t word = static_cast<uint32_t>(random());
      if (kind == 0)
        word = encodeI(4 + random() % 4, random() % 32, random() % 32, random() % 64 - 32);
      if (kind == 1) word = 0x08000000 | (random() & 0x03FFFFFF);
      offerWord(table.get(), address, word);
      uint32_t target = 0;
      if (targetOf(address, word, &target)) linear->insert(target);
      addresses.push_back(address);
    }
    linear->sort();
    EXPECT_EQ(held(table.get()),
              std::vector<uint32_t>(&linear->slot[1], &linear->slot[1] + linear->slot[0]));
    for (uint32_t i = 1; i <= linear->slot[0]; ++i)
      addresses.push_back(linear->slot[i]);
    for (uint32_t address : addresses)
      ASSERT_EQ(labelOf(*table, address), linear->label(address)) << wanted << " targets";
  }
}

// A cursor gives the labels getLabel gives, whatever order the addresses come in: ascending word
// by word as a listing goes, jumping back and far ahead, and at both ends of the table; in the
// program flash, across its end and outside the flash.
TEST(PutLabel, FollowsAnyOrderOfAddresses) {
  for (uint32_t base : {0x9D000000u, 0x9D1F0000u, 0xBD000000u}) {
    const auto table = emptyTable();
    std::mt19937 random(11);
    for (int i = 0; i < 3000; ++i)
      insertAddressInTable(table.get(), base + 4 * (random() % 20000));
    insertAddressInTable(table.get(), 0);
    insertAddressInTable(table.get(), 0xFFFFFFFC);
    sortAddressTable(table.get());

    std::vector<uint32_t> addresses;
    for (uint32_t a = base - 8; a < base + 4 * 20008; a += 4)
      addresses.push_back(a); // ascending, as a listing goes
    for (uint32_t a = base + 4 * 20000; a > base - 16; a -= 4)
      addresses.push_back(a); // descending
    for (int i = 0; i < 20000; ++i)
      addresses.push_back(base + 4 * (random() % 20000) - 4 * (random() % 2));
    for (uint32_t a : {0u, 0xFFFFFFFCu, 4u, 0xFFFFFFF8u, 0xFFFFFFFFu, 0u})
      addresses.push_back(a);

    LabelCursor cursor{};
    for (uint32_t address : addresses) {
      char label[kLabelSize + 1];
      memset(label, '#', sizeof label);
      *putLabel(label, table.get(), address, &cursor) = '\0';
      ASSERT_EQ(std::string(label), labelOf(*table, address)) << std::hex << address;
    }
    LabelCursor beyond{targetCount(table.get()) + 100};
    char label[kLabelSize];
    *putLabel(label, table.get(), 0xFFFFFFFC, &beyond) = '\0';
    EXPECT_EQ(std::string(label), labelOf(*table, 0xFFFFFFFC)) << "a cursor past the end";
  }
}

// The label number of `address` among the ascending `targets`, or "" when it is none of them.
std::string rankOf(const std::vector<uint32_t>& targets, uint32_t address) {
  const auto place = std::lower_bound(targets.begin(), targets.end(), address);
  if (place == targets.end() || *place != address) return "";
  return "@L" + std::to_string(place - targets.begin());
}

// Every distinct 32-bit target is a label of its own, numbered in ascending unsigned order,
// whether it lies in the flash (even or odd), at either end of a flash range or of the program
// flash's bits, or in another segment of the same physical word.
TEST(AddressTable, NumbersTargetsInAndAroundTheFlashInUnsignedOrder) {
  const std::vector<uint32_t> targets = {
      0x00000000, 0x1D000000, 0x1FC00000, 0x9CFFFFFC, 0x9CFFFFFE, 0x9CFFFFFF, 0x9D000000,
      0x9D000001, 0x9D000002, 0x9D000006, 0x9D0FFFFF, 0x9D1FFFFC, 0x9D1FFFFE, 0x9D1FFFFF,
      0x9D200000, 0x9D200002, 0x9DFFFFFC, 0x9DFFFFFE, 0x9DFFFFFF, 0x9E000000, 0x9E000002,
      0x9FBFFFFE, 0x9FC00000, 0x9FC00003, 0x9FC0FFFE, 0x9FC0FFFF, 0x9FC10000, 0xBD000000,
      0xBFC00000, 0xFFFFFFFE, 0xFFFFFFFF};
  std::mt19937 random(22);
  for (int round = 0; round < 50; ++round) {
    std::vector<uint32_t> chosen;
    for (uint32_t target : targets)
      if (round == 0 || random() % 2 == 0) chosen.push_back(target);
    std::shuffle(chosen.begin(), chosen.end(), random);
    const auto table = emptyTable();
    for (uint32_t target : chosen)
      insertAddressInTable(table.get(), target);
    std::vector<uint32_t> model = chosen;
    std::sort(model.begin(), model.end());
    EXPECT_EQ(held(table.get()), model);
    LabelCursor cursor{};
    for (uint32_t target : targets)
      for (uint32_t address : {target - 2, target - 1, target, target + 1, target + 2}) {
        char label[kLabelSize];
        *putLabel(label, table.get(), address, &cursor) = '\0';
        ASSERT_EQ(std::string(label), rankOf(model, address)) << std::hex << address;
        ASSERT_EQ(labelOf(*table, address), rankOf(model, address)) << std::hex << address;
      }
  }
}

// Many targets offered many times over, inside the flash and outside it, in batches of any
// size and sorted now and then: each held once, numbered as a set numbers them.
TEST(AddressTable, HoldsEachOfManyRepeatedTargetsOnce) {
  const auto table = emptyTable();
  std::mt19937 random(33);
  std::vector<uint32_t> pool;
  for (int i = 0; i < 150000; ++i)
    pool.push_back(i % 2 == 0 ? 0x9D000000 + 2 * (random() % 0x100000)
                              : static_cast<uint32_t>(random()));
  std::set<uint32_t> model;
  for (int i = 0; i < 600000; ++i) {
    const uint32_t target = pool[random() % (i < 300000 ? pool.size() / 2 : pool.size())];
    insertAddressInTable(table.get(), target);
    model.insert(target);
    if (i == 100000 || i == 400000) sortAddressTable(table.get());
  }
  const std::vector<uint32_t> sorted(model.begin(), model.end());
  EXPECT_EQ(held(table.get()), sorted);
  EXPECT_FALSE(table->overflowed);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t address = pool[random() % pool.size()] + random() % 3 - 1;
    ASSERT_EQ(labelOf(*table, address), rankOf(sorted, address)) << std::hex << address;
  }
}

// Repeats take no room: offered more often than the table holds targets, a few targets outside
// the flash and in it are held once each, and the table still takes new ones after them.
TEST(AddressTable, TakesRepeatsBeyondItsCapacity) {
  const auto table = emptyTable();
  std::vector<uint32_t> few;
  for (uint32_t i = 0; i < 1000; ++i)
    few.push_back(i % 4 == 0 ? 0x9D000000 + 8 * i : 0xBD000000 + 8 * i);
  for (uint32_t round = 0; round < 3 * kMaxTargets / 1000; ++round)
    for (uint32_t target : few)
      insertAddressInTable(table.get(), target);
  EXPECT_FALSE(table->overflowed);
  insertAddressInTable(table.get(), 4);
  few.push_back(4);
  std::sort(few.begin(), few.end());
  EXPECT_EQ(held(table.get()), few);
  EXPECT_FALSE(table->overflowed);
}

// Targets whose products with a fixed multiplier all lie near 0 (what once put them in one
// cluster of buckets) are kept once each, like any others.
TEST(AddressTable, KeepsCraftedTargetsOnceEach) {
  const auto table = emptyTable();
  uint32_t inverse = 0x9E3779B1;
  for (int i = 0; i < 5; ++i)
    inverse *= 2 - 0x9E3779B1 * inverse;
  std::vector<uint32_t> crafted;
  for (uint32_t k = 0; k < 20000; ++k)
    crafted.push_back(4 * k * inverse);
  for (int pass = 0; pass < 2; ++pass)
    for (uint32_t address : crafted)
      insertAddressInTable(table.get(), address);
  std::sort(crafted.begin(), crafted.end());
  EXPECT_EQ(held(table.get()), crafted);
  EXPECT_FALSE(table->overflowed);
}

TEST(AddressTable, HoldsItsCapacityAndReportsTheFirstTargetBeyond) {
  const auto table = emptyTable();
  for (uint32_t i = 0; i < kMaxTargets; ++i)
    insertAddressInTable(table.get(), 0x9D000000 + 4 * i);
  sortAddressTable(table.get());
  EXPECT_EQ(targetCount(table.get()), kMaxTargets);
  EXPECT_FALSE(table->overflowed);
  insertAddressInTable(table.get(), 0x9D000000); // held already: no overflow
  insertAddressInTable(table.get(), 0x9D000000 + 4 * (kMaxTargets - 1));
  EXPECT_FALSE(table->overflowed);
  insertAddressInTable(table.get(), 0x00000000);
  EXPECT_TRUE(table->overflowed);
  sortAddressTable(table.get());
  EXPECT_EQ(targetCount(table.get()), kMaxTargets);
  EXPECT_EQ(labelOf(*table, 0x9D000000 + 4 * (kMaxTargets - 1)), "@L1048574");
  EXPECT_EQ(labelOf(*table, 0x00000000), "");
}

// Targets offered again after the first batches were merged count once also near the capacity:
// the table fills to the last target and no further.
TEST(AddressTable, CountsRepeatedTargetsOnceUpToItsCapacity) {
  const auto table = emptyTable();
  constexpr uint32_t kFree = 10;
  for (uint32_t i = 0; i < kMaxTargets - kFree; ++i)
    insertAddressInTable(table.get(), 0x40000000 + 8 * i);
  for (uint32_t i = 0; i < 200000; ++i)
    insertAddressInTable(table.get(), 0x40000000 + 8 * (i * 7 % (kMaxTargets - kFree)));
  EXPECT_FALSE(table->overflowed);
  for (uint32_t i = 0; i < kFree; ++i)
    insertAddressInTable(table.get(), i % 2 == 0 ? 8 * i : 0x9D000000 + 8 * i);
  EXPECT_FALSE(table->overflowed) << "room for exactly the last ones";
  insertAddressInTable(table.get(), 0x40000000); // held already
  insertAddressInTable(table.get(), 0x9D000008);
  EXPECT_FALSE(table->overflowed);
  insertAddressInTable(table.get(), 0x9D000004);
  EXPECT_TRUE(table->overflowed);
  sortAddressTable(table.get());
  EXPECT_EQ(targetCount(table.get()), kMaxTargets);
  EXPECT_EQ(labelOf(*table, 0x9D000004), "");
  EXPECT_EQ(labelOf(*table, 64), "@L4");
  EXPECT_EQ(labelOf(*table, 0x40000000), "@L5");
  EXPECT_EQ(labelOf(*table, 0x9D000008), "@L1048570");
}

TEST(AddressTable, StartsAfreshWhenCleared) {
  const auto table = emptyTable();
  for (uint32_t i = 0; i <= kMaxTargets; ++i)
    insertAddressInTable(table.get(), 8 * i);
  ASSERT_TRUE(table->overflowed);
  sortAddressTable(table.get());

  clearAddressTable(table.get()); // as the driver does before its first pass
  insertAddressInTable(table.get(), 16);
  insertAddressInTable(table.get(), 0x9D000010);
  insertAddressInTable(table.get(), 16);
  EXPECT_EQ(held(table.get()), (std::vector<uint32_t>{16, 0x9D000010}));
  EXPECT_FALSE(table->overflowed);

  // A sorted table takes more targets and still refuses those it holds.
  for (uint32_t address : {0x9D000010u, 400u, 16u, 0x9D000000u})
    insertAddressInTable(table.get(), address);
  EXPECT_EQ(held(table.get()), (std::vector<uint32_t>{16, 400, 0x9D000000, 0x9D000010}));
  EXPECT_EQ(labelOf(*table, 0x9D000010), "@L3");
}

// kestrin on a file with one more distinct target than the table holds: every word a beq to
// the word after it.
TEST(Kestrin, StopsBeforeTheListingWhenTheTargetsDoNotFit) {
  TempDir dir;
  writeFile(dir.file("many.hex"),
            hexFileOfWords(std::vector<uint32_t>(kMaxTargets + 1, 0x10000000), 0x1D000000));
  const RunResult result = runProgram({KESTRIN_BIN, "many.hex"}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Input files:\n  many.hex\n  many.map (Not found! Continuing without it!)\n"
                        "Output file:\n  many.hex.s\n\n"
                        "Too many branch and jump targets in \"many.hex\": more than 1048575\n\n");
  EXPECT_EQ(readFile(dir.file("many.hex.s")), "");
}

} // namespace
