/*
 * Encodes a series of Qt images as one looping animated GIF file. WriteAnimatedGif converts every
 * frame to 32-bit ARGB and builds one shared 256-entry palette from the opaque pixels of all
 * frames with BuildPalette. It then writes the header, that palette and a looping extension. Each
 * frame gets a control block, an image descriptor and its pixels mapped to palette indices through
 * Nearest, packed by Lzw into length-prefixed sub-blocks. Pixels under alpha 128 become index 0,
 * which every frame declares transparent.
 */
#include "gif_writer.h"

#include <QFile>
#include <map>
#include <unordered_map>

namespace {

// Little-endian, as GIF stores all 16-bit fields: 300 becomes 0x2C then 0x01.
void Put16(QByteArray& b, int v) {
  b.append(static_cast<char>(v & 0xFF));
  b.append(static_cast<char>((v >> 8) & 0xFF));
}

// Colours of all frames, quantised to 5 bits a channel, most frequent first;
// index 0 stays the transparent colour.
std::vector<QRgb> BuildPalette(const std::vector<QImage>& frames) {
  std::map<uint32_t, int> count;
  for (const QImage& f : frames)
    for (int y = 0; y < f.height(); ++y)
      for (int x = 0; x < f.width(); ++x) {
        const QRgb p = f.pixel(x, y);
        if (qAlpha(p) < 128) continue;
        // Keeps the top 5 bits of each channel, so (255,128,0) gives 31<<10 | 16<<5 | 0 = 32256
        // and nearby colours share one count.
        const uint32_t k = ((qRed(p) >> 3) << 10) | ((qGreen(p) >> 3) << 5) | (qBlue(p) >> 3);
        ++count[k];
      }
  std::vector<std::pair<int, uint32_t>> sorted;
  // Negated counts make the ascending sort put the most frequent colour first; equal counts fall
  // back to the smaller key.
  for (auto& [k, n] : count) sorted.emplace_back(-n, k);
  std::sort(sorted.begin(), sorted.end());
  std::vector<QRgb> pal{qRgb(0, 0, 0)};
  for (auto& [n, k] : sorted) {
    // Index 0 plus at most 255 counted colours; rarer colours are left to Nearest.
    if (pal.size() >= 256) break;
    const int r = static_cast<int>((k >> 10) & 31), g = static_cast<int>((k >> 5) & 31), b = static_cast<int>(k & 31);
    // Expands 5 bits back to 0..255, so 16 becomes 16*255/31 = 131.
    pal.push_back(qRgb(r * 255 / 31, g * 255 / 31, b * 255 / 31));
  }
  while (pal.size() < 256) pal.push_back(qRgb(0, 0, 0));
  return pal;
}

int Nearest(const std::vector<QRgb>& pal, QRgb p) {
  // Starting at 1 means an opaque pixel is never given the transparent index; on equal distance
  // the lower index wins.
  int best = 1, bestD = 1 << 30;
  for (size_t i = 1; i < pal.size(); ++i) {
    const int dr = qRed(pal[i]) - qRed(p), dg = qGreen(pal[i]) - qGreen(p), db = qBlue(pal[i]) - qBlue(p);
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestD) {
      bestD = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

// LZW with 8-bit symbols, variable code width and a clear code whenever the
// table is full.
QByteArray Lzw(const std::vector<uint8_t>& data) {
  const int clear = 256, end = 257;
  QByteArray out;
  int codeSize = 9;
  uint32_t bitBuf = 0;
  int bitCount = 0;
  // Packs codes least significant bit first at the current width and flushes whole bytes: the
  // clear code 256 at width 9 emits 0x00 and leaves one pending bit.
  auto putCode = [&](int code) {
    bitBuf |= static_cast<uint32_t>(code) << bitCount;
    bitCount += codeSize;
    while (bitCount >= 8) {
      out.append(static_cast<char>(bitBuf & 0xFF));
      bitBuf >>= 8;
      bitCount -= 8;
    }
  };
  std::unordered_map<uint32_t, int> dict;
  int next = 258;
  putCode(clear);
  if (data.empty()) {
    putCode(end);
    if (bitCount) out.append(static_cast<char>(bitBuf & 0xFF));
    return out;
  }
  int prefix = data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    const uint8_t c = data[i];
    // The key joins the current string's code with the next byte; a hit only extends the string,
    // with no output.
    const uint32_t key = (static_cast<uint32_t>(prefix) << 8) | c;
    auto it = dict.find(key);
    if (it != dict.end()) {
      prefix = it->second;
      continue;
    }
    putCode(prefix);
    if (next < 4096) {
      dict[key] = next++;
      // Widens once the newest code needs another bit: assigning code 512 makes next 513, so the
      // width goes from 9 to 10, never past 12.
      if (next > (1 << codeSize) && codeSize < 12) ++codeSize;
    } else {
      // With 4096 codes used, a clear code goes out at width 12 and the table and width restart as
      // at the beginning.
      putCode(clear);
      dict.clear();
      next = 258;
      codeSize = 9;
    }
    prefix = c;
  }
  // Flushes the string in progress, then the end code, then any leftover bits as one last byte.
  putCode(prefix);
  putCode(end);
  if (bitCount) out.append(static_cast<char>(bitBuf & 0xFF));
  return out;
}

}  // namespace

bool WriteAnimatedGif(const QString& path, const std::vector<QImage>& in, int delayCs) {
  if (in.empty()) return false;
  std::vector<QImage> frames;
  for (const QImage& f : in) frames.push_back(f.convertToFormat(QImage::Format_ARGB32));
  // Every frame is read at the first frame's width and height.
  const int w = frames[0].width(), h = frames[0].height();
  const std::vector<QRgb> pal = BuildPalette(frames);
  QByteArray b("GIF89a");
  Put16(b, w);
  Put16(b, h);
  // Global table present, 8-bit colour resolution, table size 2^(7+1) = 256.
  b.append(static_cast<char>(0xF7));  // global table of 256 colours
  b.append('\0');
  b.append('\0');
  for (QRgb c : pal) {
    b.append(static_cast<char>(qRed(c)));
    b.append(static_cast<char>(qGreen(c)));
    b.append(static_cast<char>(qBlue(c)));
  }
  b.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);  // loop forever
  std::unordered_map<QRgb, int> cache;
  for (const QImage& f : frames) {
    b.append("\x21\xF9\x04", 3);
    b.append(static_cast<char>(0x09));  // restore to background, transparent index used
    Put16(b, delayCs);
    b.append('\0');  // transparent index 0
    b.append('\0');
    b.append(',');
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, w);
    Put16(b, h);
    b.append('\0');
    std::vector<uint8_t> idx(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const QRgb p = f.pixel(x, y);
        int i = 0;
        if (qAlpha(p) >= 128) {
          // Alpha is forced to full for the lookup, so one cache entry serves every alpha from 128
          // up; the cache is shared across frames.
          const QRgb key = p | 0xFF000000u;
          auto it = cache.find(key);
          i = it != cache.end() ? it->second : (cache[key] = Nearest(pal, key));
        }
        idx[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(i);
      }
    // Minimum code size 8 matches Lzw's 256 literal codes with clear at 256 and end at 257.
    b.append(static_cast<char>(8));
    const QByteArray data = Lzw(idx);
    // Each sub-block is led by its length of at most 255: 600 bytes go out as 255, 255 and 90.
    for (qsizetype off = 0; off < data.size(); off += 255) {
      const qsizetype n = std::min<qsizetype>(255, data.size() - off);
      b.append(static_cast<char>(n));
      b.append(data.mid(off, n));
    }
    b.append('\0');
  }
  b.append(';');
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return false;
  // True only when the file opens and the whole buffer is written.
  return out.write(b) == b.size();
}
