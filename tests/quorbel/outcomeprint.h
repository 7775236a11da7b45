// The programmer's outcomes as a failed expectation shows them: by the numbers the messages
// print.
#pragma once

#include <cstdint>
#include <ostream>

#include "sblpic32.h"

inline void PrintTo(InfoResult result, std::ostream* os) {
  *os << static_cast<int32_t>(result);
}
inline void PrintTo(WriteResult result, std::ostream* os) {
  *os << static_cast<int32_t>(result);
}
inline void PrintTo(VerifyResult result, std::ostream* os) {
  *os << static_cast<int32_t>(result);
}
inline void PrintTo(ReadResult result, std::ostream* os) {
  *os << static_cast<int32_t>(result);
}
