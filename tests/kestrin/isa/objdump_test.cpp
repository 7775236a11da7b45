// kestrin against GNU objdump, word by word: a large file of chosen and seeded random words, the
// example program and real PIC32 programs built by third parties. Both listings are brought to
// one form (registers by number, numbers by value, no labels); a word on which they still
// differ must belong to one of the documented classes below, or the test fails. A word is
// listed as "???" exactly when this test's own record of the undecoded encodings holds it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <initializer_list>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "objdumpform.h"
#include "oracle.h"
#include "testsupport.h"

namespace {

// ---- Fields, as the MIPS32 manual names them -------------------------------------------------

struct Word {
  uint32_t value;
  uint32_t opcode() const { return value >> 26; }
  uint32_t rs() const { return (value >> 21) & 31; }
  uint32_t rt() const { return (value >> 16) & 31; }
  uint32_t rd() const { return (value >> 11) & 31; }
  uint32_t shamt() const { return (value >> 6) & 31; }
  uint32_t funct() const { return value & 63; }
};

constexpr uint32_t encodeR(uint32_t opcode, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t shamt,
                           uint32_t funct) {
  return opcode << 26 | rs << 21 | rt << 16 | rd << 11 | shamt << 6 | funct;
}

constexpr uint32_t encodeI(uint32_t opcode, uint32_t rs, uint32_t rt, uint32_t immediate) {
  return opcode << 26 | rs << 21 | rt << 16 | (immediate & 0xFFFF);
}

// ---- One form for both listings ---------------------------------------------------------------

// objdump names a floating-point register "$f<n>", kestrin the general register of that number.
int anyRegisterNumber(const std::string& text) {
  if (text.size() > 2 && text.compare(0, 2, "$f") == 0 && text != "$fp")
    return anyRegisterNumber("$" + text.substr(2));
  return registerNumber(text);
}

void addOperand(const std::string& raw, bool bareHex, std::vector<std::string>* operands) {
  std::string text = trim(raw);
  // "0x8000 (-32768)": the signed reading is the one objdump prints.
  const size_t paren = text.find(" (");
  if (paren != std::string::npos && text.back() == ')') text = text.substr(paren + 2);
  if (!text.empty() && text.back() == ')') text.pop_back();
  // "offset(base)" is two operands.
  const size_t open = text.find('(');
  if (open != std::string::npos && open > 0) {
    addOperand(text.substr(0, open), false, operands);
    addOperand(text.substr(open + 1), false, operands);
    return;
  }
  const int number = anyRegisterNumber(text);
  long long value = 0;
  if (number >= 0)
    operands->push_back("r" + std::to_string(number));
  else if (parseNumber(text, bareHex, &value))
    operands->push_back("#" + std::to_string(value));
  else
    operands->push_back(text);
}

bool isTrap(const std::string& mnemonic) {
  return mnemonic == "tge" || mnemonic == "tgeu" || mnemonic == "tlt" || mnemonic == "tltu" ||
         mnemonic == "teq" || mnemonic == "tne";
}

// Our text: the mnemonic, then after a tab the operands; a target ends in a blank and its label,
// a trap code is hexadecimal without "0x", and "nop" stands for any shift of zero into zero.
Normal normaliseOurs(const std::string& text, Word word) {
  Normal result;
  const size_t end = text.find_first_of(" \t");
  result.mnemonic = text.substr(0, end);
  if (result.mnemonic == "nop") return {"sll", {"r0", "r0", "#" + std::to_string(word.shamt())}};
  if (end == std::string::npos) return result;
  std::string rest = trim(text.substr(end));
  const size_t label = rest.find(" @L");
  if (label != std::string::npos) rest = rest.substr(0, label);
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t comma = rest.find(',', start);
    const std::string operand = rest.substr(start, comma - start);
    const bool last = comma == std::string::npos;
    addOperand(operand, last && isTrap(result.mnemonic), &result.operands);
    if (last) break;
    start = comma + 1;
  }
  return result;
}

// objdump's text: ".word" and "<unknown>" mean that it is no instruction; a target may be
// followed by "<symbol+offset>".
Normal normaliseTheirs(const std::string& mnemonic, const std::string& operandText) {
  Normal result;
  if (mnemonic == ".word" || mnemonic == "<unknown>") return result;
  result.mnemonic = mnemonic;
  if (operandText.empty()) return result;
  std::string rest = operandText;
  const size_t symbol = rest.find(" <");
  if (symbol != std::string::npos) rest = rest.substr(0, symbol);
  size_t start = 0;
  while (true) {
    const size_t comma = rest.find(',', start);
    addOperand(rest.substr(start, comma - start), false, &result.operands);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::vector<std::string>& operands = result.operands;
  // Aliases that "no-aliases" keeps: neg and negu subtract from zero.
  if (result.mnemonic == "neg" || result.mnemonic == "negu") {
    result.mnemonic = result.mnemonic == "neg" ? "sub" : "subu";
    operands.insert(operands.begin() + 1, "r0");
  }
  // div and divu in the assembler's three-operand form, with zero as the first.
  if ((result.mnemonic == "div" || result.mnemonic == "divu") && operands.size() == 3 &&
      operands[0] == "r0")
    operands.erase(operands.begin());
  // From bytes alone objdump writes jalx's target with the instruction-set bit of the code it
  // enters; the target itself is a word's address.
  if (result.mnemonic == "jalx" && operands.size() == 1 && operands[0][0] == '#')
    operands[0] = "#" + std::to_string(std::stoll(operands[0].substr(1)) & ~1ll);
  // A trap code of 0 is left out.
  if (isTrap(result.mnemonic) && operands.size() == 2) operands.push_back("#0");
  return result;
}

// ---- The two listings -------------------------------------------------------------------------

struct Line {
  uint32_t word;
  std::string text;  // ours: the instruction text; theirs: mnemonic, tab, operands
  std::string label; // ours: the line's own label
};

using Listing = std::multimap<uint32_t, Line>;

// The lines of `listing` that `pattern` matches, each made into an entry by `entryOf`.
Listing parseListing(const std::string& listing, const std::regex& pattern,
                     const std::function<Listing::value_type(const std::smatch&)>& entryOf) {
  Listing result;
  size_t start = 0;
  while (start < listing.size()) {
    const size_t end = listing.find('\n', start);
    const std::string text = listing.substr(start, end - start);
    std::smatch match;
    if (std::regex_match(text, match, pattern)) result.insert(entryOf(match));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return result;
}

uint32_t hexField(const std::ssub_match& field) {
  return static_cast<uint32_t>(std::stoul(field, nullptr, 16));
}

Listing parseOurs(const std::string& listing) {
  static const std::regex line("^0x([0-9A-F]{8})(@L[0-9]+)?\t0x([0-9A-F]{8})\t(.*)$");
  return parseListing(listing, line, [](const std::smatch& match) {
    return Listing::value_type(hexField(match[1]), Line{hexField(match[3]), match[4], match[2]});
  });
}

// ---- Words that kestrin leaves undecoded -----------------------------------------------------

// This test's own record of the encodings that kestrin's tables list as "???", read from the
// MIPS32 manual's opcode maps: a word outside it that kestrin lists as "???" is a fault, and so
// is a word inside it that kestrin lists as anything else.

bool isOneOf(uint32_t value, std::initializer_list<uint32_t> values) {
  for (uint32_t listed : values)
    if (value == listed) return true;
  return false;
}

// Opcodes without a row: those of MIPS64 and its loads and stores, MDMX, cache and the
// reserved ones.
bool isUndecodedOpcode(uint32_t opcode) {
  return isOneOf(opcode, {24, 25, 26, 27, 30, 39, 44, 45, 47, 52, 54, 55, 60, 62, 63});
}

// SPECIAL: every funct but MOVCI (1), sync (15), the reserved ones and those of MIPS64.
bool isDecodedSpecial(Word w) {
  return isOneOf(w.funct(),
                 {0,  2,  3,  4,  6,  7,  8,  9,  10, 11, 12, 13, 16, 17, 18, 19, 24, 25,
                  26, 27, 32, 33, 34, 35, 36, 37, 38, 39, 42, 43, 48, 49, 50, 51, 52, 54});
}

// COP0 to COP3: eret whatever rs holds; mf, cf, mt, ct, bc, rdpgpr, wrpgpr, cop; di and ei
// only with rd the Status register and funct 0 or 32.
bool isDecodedCoprocessor(Word w) {
  if (w.funct() == 24) return true;
  if (w.rs() == 11) return w.rd() == 12 && (w.funct() == 0 || w.funct() == 32);
  return isOneOf(w.rs(), {0, 2, 4, 6, 8, 10, 14, 16, 17});
}

bool isDecoded(Word w) {
  switch (w.opcode()) {
  case 0: return isDecodedSpecial(w);
  case 1: return isOneOf(w.rt(), {0, 1, 16, 17}); // bltz, bgez, bltzal, bgezal
  case 16:
  case 17:
  case 18:
  case 19: return isDecodedCoprocessor(w);
  case 28: return isOneOf(w.funct(), {0, 1, 2, 4, 5, 32, 33}); // madd ... clo
  case 31: // ext, ins, and seb, seh, wsbh by shamt
    return w.funct() == 0 || w.funct() == 4 || (w.funct() == 32 && isOneOf(w.shamt(), {2, 16, 24}));
  default: return !isUndecodedOpcode(w.opcode());
  }
}

// ---- Words where the difference is deliberate -------------------------------------------------

struct Compared {
  Word word;
  std::string oursText;
  Normal ours;
  Normal theirs;
};

bool isJalr(Word w) {
  return w.opcode() == 0 && w.funct() == 9;
}
bool isCoprocessor(Word w) {
  return w.opcode() >= 16 && w.opcode() <= 19;
}
bool isCop0(Word w) {
  return w.opcode() == 16;
}
bool namesAnother(const Compared& c) {
  return c.ours.mnemonic != c.theirs.mnemonic;
}

// Bits that our listing of the word neither prints nor looks at, but that MIPS32 wants 0.
uint32_t unexaminedBits(Word w) {
  constexpr uint32_t kRs = 31u << 21, kRt = 31u << 16, kRd = 31u << 11, kShamt = 31u << 6;
  // The DSP accumulator is the low two bits of rs (mfhi, mflo) or of rd (the others).
  constexpr uint32_t kAboveRsAccumulator = 7u << 23, kAboveRdAccumulator = 7u << 13;
  if (w.opcode() == 0) {
    switch (w.funct()) {
    case 0:
    case 2:
    case 3: return kRs; // sll, srl, sra
    case 4:
    case 6:
    case 7: return kShamt;             // sllv, srlv, srav
    case 8: return kRt | kRd | kShamt; // jr, its hint too
    case 9: return kRt | kShamt;       // jalr, its hint too
    case 16:
    case 18: return kAboveRsAccumulator | kRt | kShamt; // mfhi, mflo
    case 17:
    case 19: return kRt | kAboveRdAccumulator | kShamt; // mthi, mtlo
    case 24:
    case 25: return kAboveRdAccumulator | kShamt; // mult, multu
    case 26:
    case 27: return kRd | kShamt; // div, divu
    case 10:
    case 11: return kShamt; // movz, movn
    default: return w.funct() >= 32 && w.funct() <= 43 ? kShamt : 0;
    }
  }
  if (w.opcode() == 6 || w.opcode() == 7 || w.opcode() == 22 || w.opcode() == 23)
    return kRt;                     // blez, bgtz, blezl, bgtzl
  if (w.opcode() == 15) return kRs; // lui
  if (isCoprocessor(w)) {
    if (w.funct() == 24) return kRs | kRt | kRd | kShamt; // eret
    switch (w.rs()) {
    case 0:
    case 4: return kShamt | 0x38; // mfc, mtc: sel is the low three bits
    case 2:
    case 6: return kShamt | 0x3F; // cfc, ctc
    case 10:
    case 14: return kShamt | 0x3F; // rdpgpr, wrpgpr
    case 11: return kShamt;        // di, ei
    default: return 0;
    }
  }
  if (w.opcode() == 28) { // madd ... clo
    if (w.funct() == 2) return kShamt;
    return isOneOf(w.funct(), {0, 1, 4, 5}) ? kAboveRdAccumulator | kShamt : kRd | kShamt;
  }
  if (w.opcode() == 31 && w.funct() == 32) return kRs; // seb, seh, wsbh
  return 0;
}

// clz and clo name their result twice, in rd and in rt; we show rd, objdump rt.
bool countsBitsIntoTwoRegisters(Word w) {
  return w.opcode() == 28 && (w.funct() == 32 || w.funct() == 33) && w.rt() != w.rd();
}

// Decoded by objdump for an ISA extension or a unit that a PIC32MX (M4K core) does not have.
bool isExtension(Word w) {
  if (w.opcode() == 17 || w.opcode() == 19) return true; // FPU, COP1X
  if (!isCop0(w)) return false;
  switch (w.rs()) {
  case 2:
  case 6: return true; // XPA mfhc0, mthc0
  case 8:
  case 12: return true; // MT mftr, mttr
  default: return false;
  }
}

bool sameOperands(const Compared& c) {
  return c.ours.operands == c.theirs.operands;
}

bool isOneOf(const std::string& text, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (text == name) return true;
  return false;
}

// Each class names the fields it covers and, where objdump still decodes the word, checks that
// everything else we print agrees with it. The first class that applies counts the word.
const AcceptedDifference<Compared> kAcceptedDifferences[] = {
    {"listed as ??? (an encoding kestrin leaves undecoded, which objdump decodes)",
     [](const Compared& c) { return c.oursText == "???" && !isDecoded(c.word); }},
    {"lwc0, swc0, lwc3, swc3 by their MIPS I names (ll, sc, pref with rt as hint; swc3 reserved)",
     [](const Compared& c) {
       const uint32_t op = c.word.opcode();
       if (op == 48 || op == 56) return isOneOf(c.theirs.mnemonic, {"ll", "sc"}) && sameOperands(c);
       if (op == 51) {
         std::vector<std::string> hint = c.theirs.operands;
         if (!hint.empty()) hint[0] = "r" + hint[0].substr(1);
         return c.theirs.mnemonic == "pref" && hint == c.ours.operands;
       }
       return op == 59 && c.theirs.mnemonic.empty();
     }},
    {"nop for ssnop, ehb and pause",
     [](const Compared& c) {
       return c.oursText == "nop" && isOneOf(c.theirs.mnemonic, {"ssnop", "ehb", "pause"});
     }},
    {"rotr and rotrv in the shift format (ror, rorv)",
     [](const Compared& c) {
       return (c.word.rs() == 1 && c.ours.mnemonic == "srl" && c.theirs.mnemonic == "ror") ||
              (c.word.shamt() == 1 && c.ours.mnemonic == "srlv" && c.theirs.mnemonic == "rorv");
     }},
    {"syscall and break without their code",
     [](const Compared& c) {
       return isOneOf(c.ours.mnemonic, {"syscall", "break"}) &&
              c.ours.mnemonic == c.theirs.mnemonic && c.ours.operands.empty();
     }},
    {"jalr shows rs alone, not a link register other than ra",
     [](const Compared& c) {
       return isJalr(c.word) && c.word.rd() != 31 && c.theirs.mnemonic == "jalr" &&
              c.theirs.operands.size() == 2 && c.theirs.operands[1] == c.ours.operands.at(0);
     }},
    {"coprocessor operations (rs 16, 17) as cop<z>, not by their function",
     [](const Compared& c) {
       return isCoprocessor(c.word) && (c.word.rs() == 16 || c.word.rs() == 17) &&
              c.oursText == "cop" + std::to_string(c.word.opcode() - 16);
     }},
    {"coprocessor branches listed without target",
     [](const Compared& c) {
       return isCoprocessor(c.word) && !isCop0(c.word) && c.word.rs() == 8 &&
              c.ours.operands.empty() && c.theirs.mnemonic.rfind(c.ours.mnemonic, 0) == 0;
     }},
    {"rdpgpr, wrpgpr, di and ei listed for every coprocessor number, not only 0",
     [](const Compared& c) {
       const uint32_t rs = c.word.rs();
       return isCoprocessor(c.word) && !isCop0(c.word) && (rs == 10 || rs == 11 || rs == 14);
     }},
    {"ins with msb below lsb",
     [](const Compared& c) {
       return c.word.opcode() == 31 && c.word.funct() == 4 && c.word.rd() < c.word.shamt();
     }},
    {"extensions a PIC32MX lacks (FPU, COP1X, MT, XPA)",
     [](const Compared& c) { return isExtension(c.word); }},
    {"stray bits in fields we do not examine (objdump rejects the word or names another)",
     [](const Compared& c) {
       const bool stray = (c.word.value & unexaminedBits(c.word)) != 0;
       return (stray && (c.theirs.mnemonic.empty() || namesAnother(c))) ||
              countsBitsIntoTwoRegisters(c.word);
     }},
};

// ---- Running both ---------------------------------------------------------------------------

using Outcome = OracleOutcome;

// Every target operand carries a label, the same as the line at that address when it is listed.
void checkLabels(const Listing& ours, Outcome* outcome) {
  static const std::regex target(" 0x([0-9A-F]{8}) (@L[0-9]+)?$");
  for (const auto& [address, line] : ours) {
    std::smatch match;
    if (!std::regex_search(line.text, match, target)) continue;
    const uint32_t to = static_cast<uint32_t>(std::stoul(match[1], nullptr, 16));
    const auto listed = ours.find(to);
    char where[64];
    snprintf(where, sizeof where, "0x%08X 0x%08X: ", address, line.word);
    if (!match[2].matched)
      outcome->unexpected.push_back(std::string(where) + "target without label: " + line.text);
    else if (listed != ours.end() && listed->second.label != match[2].str())
      outcome->unexpected.push_back(std::string(where) + line.text +
                                    ", but the target's line has " +
                                    (listed->second.label.empty() ? "none" : listed->second.label));
  }
}

struct Listings {
  Listing ours;                            // kestrin's listing
  std::map<uint32_t, KestrinLine> decoded; // kestrin's decoder on the same bytes
  ObjdumpListing theirs;
};

// The physical addresses whose words kestrin lists: the program flash up to the boot flash.
constexpr uint32_t kListedLow = 0x1D000000;
constexpr uint32_t kListedEnd = 0x1FC10000;

// Each run of consecutive bytes of `hexText` that kestrin lists, by its physical address.
std::map<uint32_t, std::string> listedRunsOf(const std::string& hexText) {
  std::map<uint32_t, std::string> runs;
  uint32_t start = 0;
  std::string* run = nullptr;
  for (const auto& [address, byte] : hexBytesByAddress(hexText)) {
    if (address < kListedLow || address >= kListedEnd) continue;
    if (run == nullptr || address != start + run->size()) {
      start = address;
      run = &runs[address];
    }
    run->push_back(static_cast<char>(byte));
  }
  return runs;
}

// Lists `hexText` with kestrin (on a copy without its map, so that every word is decoded), and
// has kestrin's decoder and objdump read each run of its bytes at its kseg0 address.
Listings listWithBoth(const std::string& hexText) {
  TempDir dir;
  writeFile(dir.file("words.hex"), hexText);
  const RunResult kestrin = runProgram({KESTRIN_BIN, "words.hex"}, dir.path());
  EXPECT_EQ(kestrin.status, 0) << kestrin.out;
  Listings listings{parseOurs(readFile(dir.file("words.hex.s"))), {}, {}};
  for (const auto& [physical, bytes] : listedRunsOf(hexText)) {
    const uint32_t base = 0x80000000 | physical;
    for (const KestrinLine& line : kestrinLines(InstructionSet::kMips32, base, bytes))
      listings.decoded.emplace(line.address, line);
    const ObjdumpListing theirs = objdumpOf(InstructionSet::kMips32, base, bytes);
    listings.theirs.insert(theirs.begin(), theirs.end());
  }
  EXPECT_FALSE(listings.ours.empty());
  return listings;
}

// objdump's "mnemonic\toperands" of the word at `address`; false when it does not list that
// word there.
bool theirTextOf(const ObjdumpListing& theirs, uint32_t address, uint32_t word, std::string* text) {
  const auto found = theirs.find(address);
  if (found == theirs.end() || found->second.code != word) return false;
  *text = found->second.mnemonic + "\t" + found->second.operands;
  return true;
}

// The listing's text of a line without the blank and the label behind its target.
std::string withoutLabel(const std::string& text) {
  const size_t label = text.find(" @L");
  if (label != std::string::npos) return text.substr(0, label);
  return !text.empty() && text.back() == ' ' ? text.substr(0, text.size() - 1) : text;
}

// What kestrin's decoder reads in the word at `address`; false, with the reason in `wrong`, when
// it reads another word there or the listing writes another text.
bool decodedTextOf(const Listings& listings, uint32_t address, const Line& line, std::string* text,
                   std::string* wrong) {
  const auto found = listings.decoded.find(address);
  if (found == listings.decoded.end() || found->second.instruction.code != line.word) {
    *wrong = "kestrin's decoder reads no such word here";
    return false;
  }
  *text = found->second.text;
  if (withoutLabel(line.text) == *text) return true;
  *wrong = "the listing writes \"" + line.text + "\", the decoder \"" + *text + "\"";
  return false;
}

struct Verdict {
  bool agreed = false;
  const char* why = nullptr; // the class of an expected difference
  std::string unexpected;    // what is wrong, otherwise
};

// One word: its text in our listing against objdump's "mnemonic\toperands".
Verdict compareWord(uint32_t word, const std::string& oursText, const std::string& theirText) {
  const size_t tab = theirText.find('\t');
  const Compared c{{word},
                   oursText,
                   normaliseOurs(oursText, {word}),
                   normaliseTheirs(theirText.substr(0, tab), theirText.substr(tab + 1))};
  const bool unknown = oursText == "???";
  Verdict verdict;
  if (unknown == isDecoded(c.word)) {
    verdict.unexpected = unknown ? "kestrin lists a decoded encoding as ???"
                                 : "kestrin decodes an encoding it leaves undecoded";
    verdict.unexpected += " (\"" + oursText + "\"), objdump \"" + theirText + "\"";
    return verdict;
  }
  // objdump's "not an instruction" is our "???".
  if (c.ours == c.theirs || (unknown && c.theirs.mnemonic.empty())) {
    verdict.agreed = true;
    return verdict;
  }
  verdict.why = acceptedReason(kAcceptedDifferences, c);
  if (verdict.why != nullptr) return verdict;
  verdict.unexpected = "kestrin \"" + oursText + "\" (" + show(c.ours) + "), objdump \"" +
                       theirText + "\" (" + show(c.theirs) + ")";
  return verdict;
}

// Compares the two listings word by word.
Outcome compareListings(const Listings& listings) {
  Outcome outcome;
  checkLabels(listings.ours, &outcome);
  for (const auto& [address, line] : listings.ours) {
    ++outcome.compared;
    const std::string where = whereOf(address, line.word, 4);
    std::string oursText, theirText, wrong;
    if (!decodedTextOf(listings, address, line, &oursText, &wrong)) {
      outcome.unexpected.push_back(where + wrong);
      continue;
    }
    if (!theirTextOf(listings.theirs, address, line.word, &theirText)) {
      outcome.unexpected.push_back(where + "objdump does not list this word");
      continue;
    }
    const Verdict verdict = compareWord(line.word, oursText, theirText);
    if (verdict.agreed)
      ++outcome.agreed;
    else if (verdict.why != nullptr)
      outcome.accept(verdict.why);
    else
      outcome.unexpected.push_back(where + verdict.unexpected);
  }
  return outcome;
}

Outcome compareListings(const std::string& hexText) {
  return compareListings(listWithBoth(hexText));
}

// ---- The words -------------------------------------------------------------------------------

// Every opcode, every funct, rt and rs group the decoder tells apart, the boundaries of the
// number forms, then seeded random words.
std::vector<uint32_t> oracleWords() {
  std::vector<uint32_t> words;
  std::mt19937 random(20240611);
  const auto any = [&random](uint32_t bits) { return random() & ((1u << bits) - 1); };
  for (uint32_t opcode = 0; opcode < 64; ++opcode) {
    words.push_back(opcode << 26);
    words.push_back(opcode << 26 | 0x03FFFFFF);
    for (int i = 0; i < 4; ++i)
      words.push_back(opcode << 26 | any(26));
  }
  for (uint32_t funct = 0; funct < 64; ++funct) {
    words.push_back(encodeR(0, 0, 0, 0, 0, funct));
    words.push_back(encodeR(0, 4, 5, 6, 0, funct));
    words.push_back(encodeR(0, 0, 5, 6, 7, funct));
    words.push_back(encodeR(0, 4, 5, 0, 0, funct));
    words.push_back(encodeR(0, 4, 0, 0, 0, funct));
    words.push_back(encodeR(0, 0, 0, 6, 0, funct));
    words.push_back(encodeR(0, 31, 31, 31, 31, funct));
    for (int i = 0; i < 4; ++i)
      words.push_back(encodeR(0, any(5), any(5), any(5), any(5), funct));
  }
  for (uint32_t shamt = 0; shamt < 32; ++shamt)
    words.push_back(encodeR(0, 0, 0, 0, shamt, 0));
  for (uint32_t rt = 0; rt < 32; ++rt)
    for (uint32_t immediate : {0x0000u, 0x0001u, 0x7FFFu, 0x8000u, 0xFFFFu})
      words.push_back(encodeI(1, rt & 7, rt, immediate));
  for (uint32_t z = 0; z < 4; ++z) {
    for (uint32_t rs = 0; rs < 32; ++rs)
      for (uint32_t funct : {0u, 1u, 3u, 7u, 24u, 32u}) {
        words.push_back(encodeR(16 + z, rs, 8, 12, 0, funct));
        words.push_back(encodeR(16 + z, rs, 0, 12, 0, funct));
        words.push_back(encodeR(16 + z, rs, 9, 3, 0, funct));
      }
    for (uint32_t funct = 0; funct < 64; ++funct)
      words.push_back(encodeR(16 + z, 16, 0, 0, 0, funct));
    for (uint32_t rt = 0; rt < 4; ++rt)
      words.push_back(encodeI(16 + z, 8, rt, 0x0010));
  }
  for (uint32_t funct = 0; funct < 64; ++funct) {
    words.push_back(encodeR(28, 4, 5, 6, 0, funct));
    words.push_back(encodeR(28, 4, 6, 6, 0, funct));
    words.push_back(encodeR(31, 4, 5, 6, 7, funct));
  }
  for (uint32_t accumulator = 0; accumulator < 4; ++accumulator) { // of the DSP
    for (uint32_t funct : {16u, 18u})
      words.push_back(encodeR(0, accumulator, 0, 2, 0, funct));
    for (uint32_t funct : {17u, 19u, 24u, 25u})
      words.push_back(encodeR(0, 4, 5, accumulator, 0, funct));
    for (uint32_t funct : {0u, 1u, 4u, 5u})
      words.push_back(encodeR(28, 4, 5, accumulator, 0, funct));
  }
  for (uint32_t shamt = 0; shamt < 32; ++shamt)
    words.push_back(encodeR(31, 0, 5, 6, shamt, 32));
  for (uint32_t size = 0; size < 32; size += 5)
    for (uint32_t position = 0; position < 32; position += 3) {
      words.push_back(encodeR(31, 4, 5, size, position, 0));
      words.push_back(encodeR(31, 4, 5, size, position, 4));
    }
  for (uint32_t opcode = 32; opcode < 64; ++opcode)
    for (uint32_t offset : {0x8000u, 0xFFF6u, 0xFFF7u, 0xFFFFu, 0u, 1u, 9u, 10u, 0x7FFFu})
      words.push_back(encodeI(opcode, 29, 8, offset));
  for (uint32_t opcode = 8; opcode < 16; ++opcode)
    for (uint32_t immediate : {0x0000u, 0x0001u, 0x7FFFu, 0x8000u, 0xFFFFu})
      words.push_back(encodeI(opcode, 4, 5, immediate));
  for (int i = 0; i < 40000; ++i)
    words.push_back(static_cast<uint32_t>(random()));
  return words;
}

class Objdump : public testing::Test {
protected:
  void SetUp() override { SKIP_WITHOUT_OBJDUMP(InstructionSet::kMips32); }
};

TEST_F(Objdump, AgreesOnEveryGroupAndOnRandomWords) {
  expectAgreement("chosen and random words",
                  compareListings(hexFileOfWords(oracleWords(), 0x1D000000)));
}

// Every mnemonic that kestrin writes, by its group in the decoder ("nop" reads as sll).
const char* const kMnemonicGroups[] = {
    "sll srl sra sllv srlv srav jr jalr movz movn syscall break mfhi mthi mflo mtlo mult multu "
    "div divu add addu sub subu and or xor nor slt sltu tge tgeu tlt tltu teq tne",
    "bltz bgez bltzal bgezal",
    "j jal jalx beq bne blez bgtz beql bnel blezl bgtzl addi addiu slti sltiu andi ori xori lui",
    "lb lh lwl lw lbu lhu lwr sb sh swl sw swr lwc0 lwc1 lwc2 lwc3 swc0 swc1 swc2 swc3 ldc1 sdc1",
    "eret mfc0 mfc1 mfc2 mfc3 cfc0 cfc1 cfc2 cfc3 mtc0 mtc1 mtc2 mtc3 ctc0 ctc1 ctc2 ctc3 bc0f "
    "bc0t "
    "bc1f bc1t bc2f bc2t bc3f bc3t rdpgpr wrpgpr di ei cop0 cop1 cop2 cop3",
    "madd maddu mul msub msubu clz clo",
    "ext ins seb seh wsbh",
};

// The comparison itself: every word that kestrin decodes, listed as "???" instead, is a
// difference that no class accounts for, and the words reach every mnemonic; "???" for a word
// that kestrin leaves undecoded turned into "nop" fails too.
TEST_F(Objdump, FailsEveryWordListedAsUnknownWhereKestrinDecodesIt) {
  const Listings listings = listWithBoth(hexFileOfWords(oracleWords(), 0x1D000000));
  std::set<std::string> doctored; // the mnemonics kestrin listed
  std::vector<std::string> uncaught;
  for (const auto& [address, line] : listings.ours) {
    std::string theirText;
    if (!theirTextOf(listings.theirs, address, line.word, &theirText)) continue;
    const bool unknown = line.text == "???";
    const std::string wrong = unknown ? "nop" : "???";
    const std::string mnemonic =
        unknown ? line.text : normaliseOurs(line.text, {line.word}).mnemonic;
    doctored.insert(mnemonic);
    if (compareWord(line.word, wrong, theirText).unexpected.empty()) {
      char where[64];
      snprintf(where, sizeof where, "0x%08X 0x%08X: ", address, line.word);
      uncaught.push_back(where + line.text + " listed as " + wrong + " passes");
    }
  }
  EXPECT_EQ(doctored.count("???"), 1u);
  for (const char* group : kMnemonicGroups) {
    std::istringstream names(group);
    for (std::string name; names >> name;)
      EXPECT_EQ(doctored.count(name), 1u) << name << " is not among the words";
  }
  for (size_t i = 0; i < uncaught.size() && i < 50; ++i)
    ADD_FAILURE() << uncaught[i];
  EXPECT_TRUE(uncaught.empty()) << uncaught.size() << " doctored words pass";
}

TEST_F(Objdump, AgreesOnTheExampleProgram) {
  expectAgreement("examples/blink.hex",
                  compareListings(readFile(std::string(EXAMPLES_DIR) + "/blink.hex")));
}

// Programs with an ELF beside them hold MIPS16e or microMIPS code: they are compared function
// by function, each in its own set, in compressed_test.cpp; the PIC32MZ one below.
TEST_F(Objdump, AgreesOnRealPrograms) {
  const std::string fixtures = std::string(TEST_DATA_DIR) + "/fixtures";
  DIR* folder = opendir(fixtures.c_str());
  ASSERT_NE(folder, nullptr) << fixtures;
  std::vector<std::string> hexFiles;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name[0] == '.') continue;
    DIR* program = opendir((fixtures + "/" + name).c_str());
    if (program == nullptr) continue;
    std::vector<std::string> found;
    bool hasElf = false;
    while (const dirent* file = readdir(program)) {
      const std::string fileName = file->d_name;
      const auto endsWith = [&fileName](const char* tail) {
        const size_t size = strlen(tail);
        return fileName.size() > size && fileName.compare(fileName.size() - size, size, tail) == 0;
      };
      if (endsWith(".hex")) found.push_back(name + "/" + fileName);
      hasElf = hasElf || endsWith(".elf");
    }
    closedir(program);
    if (!hasElf) hexFiles.insert(hexFiles.end(), found.begin(), found.end());
  }
  closedir(folder);
  ASSERT_FALSE(hexFiles.empty());
  for (const std::string& hexFile : hexFiles)
    expectAgreement(hexFile, compareListings(readFile(fixtures + "/" + hexFile)));
}

// A PIC32MZ EF program: MIPS32 code with the DSP's accumulators and the FPU's doubles, but for
// the reset pair's eight bytes of microMIPS, which the microMIPS tests compare.
TEST_F(Objdump, AgreesOnTheDspAndFloatingPointWordsOfAPic32mzProgram) {
  const std::string hexFile = "bbales-mz-brain2/brain2.production.hex";
  Listings listings = listWithBoth(readFile(std::string(TEST_DATA_DIR) + "/fixtures/" + hexFile));
  listings.ours.erase(listings.ours.lower_bound(0x9FC00008), listings.ours.lower_bound(0x9FC00010));
  size_t accumulators = 0, doubles = 0;
  for (const auto& entry : listings.ours) {
    const std::string& text = entry.second.text;
    accumulators += text.find(",$ac") != std::string::npos ? 1 : 0;
    doubles += text.rfind("ldc1", 0) == 0 || text.rfind("sdc1", 0) == 0 ? 1 : 0;
  }
  EXPECT_GT(accumulators, 0u);
  EXPECT_GT(doubles, 0u);
  expectAgreement(hexFile, compareListings(listings));
}

} // namespace
