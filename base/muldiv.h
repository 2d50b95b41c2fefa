#pragma once
#include <cstdint>

namespace qv {

// a * b / c rounded to the nearest integer (halves away from zero), computed
// in 64 bits; -1 when c is 0, as the scaling code of the original design expects.
inline int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const int64_t p = static_cast<int64_t>(a) * b;
  const int64_t half = (c > 0 ? c : -c) / 2;
  const bool negative = (p < 0) != (c < 0);
  const int64_t q = ((p < 0 ? -p : p) + half) / (c > 0 ? c : -c);
  return static_cast<int>(negative ? -q : q);
}

}  // namespace qv
