#pragma once
// What the capture tests read from a JPEG without decoding it: its size and
// its first quantisation table, and the IJG table a quality gives.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace qvtest {

// The segments of a baseline JPEG until the first one with `marker`; its
// payload (after the length), or empty.
inline std::string_view JpegSegment(std::string_view jpeg, uint8_t marker) {
  for (size_t i = 2; i + 4 <= jpeg.size();) {
    if (static_cast<uint8_t>(jpeg[i]) != 0xFF) return {};
    const size_t length = (static_cast<uint8_t>(jpeg[i + 2]) << 8) | static_cast<uint8_t>(jpeg[i + 3]);
    if (length < 2) return {};
    if (static_cast<uint8_t>(jpeg[i + 1]) == marker) return jpeg.substr(i + 4, length - 2);
    i += 2 + length;
  }
  return {};
}

// The quantisation table the first DQT segment holds (in zig-zag order).
inline std::vector<int> FirstQuantTable(std::string_view jpeg) {
  const std::string_view dqt = JpegSegment(jpeg, 0xDB);
  std::vector<int> table;
  for (size_t k = 1; k < 65 && k < dqt.size(); ++k) table.push_back(static_cast<uint8_t>(dqt[k]));
  return table;
}

// Width and height from the baseline frame header; {0, 0} without one.
inline std::pair<int, int> JpegSize(std::string_view jpeg) {
  const std::string_view sof = JpegSegment(jpeg, 0xC0);
  if (sof.size() < 5) return {0, 0};
  auto at = [&](size_t i) { return static_cast<uint8_t>(sof[i]); };
  return {(at(3) << 8) | at(4), (at(1) << 8) | at(2)};
}

// The IJG luminance table scaled to a quality, in zig-zag order.
inline std::vector<int> LuminanceTable(int quality) {
  static const int kStd[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  static const int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                  35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                  58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::vector<int> out;
  for (int k = 0; k < 64; ++k) out.push_back(std::clamp((kStd[kZigZag[k]] * scale + 50) / 100, 1, 255));
  return out;
}

}  // namespace qvtest
