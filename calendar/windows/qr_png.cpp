/*
 * Builds the QR picture as PNG bytes. libqrencode produces the module grid, and MakeQrPng scales
 * it, with a quiet border, into a bitmap of one byte per pixel. EncodeGreyPng then writes the PNG
 * signature and the IHDR, IDAT and IEND chunks. Each chunk has a big-endian length and a zlib
 * CRC-32 over its type and data.
 */
#include "calendar/windows/qr_png.h"

#include <qrencode.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::cal {
namespace {

// Writes most significant byte first, as PNG stores all integers.
void PutU32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void PutChunk(std::string& out, const char type[4], const std::string& data) {
  PutU32(out, static_cast<uint32_t>(data.size()));
  // The CRC covers the type and data but not the length, so its start is marked after the length
  // is written.
  const size_t start = out.size();
  out.append(type, 4);
  out += data;
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
  PutU32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::string EncodeGreyPng(int size, const unsigned char* pixels) {
  if (size <= 0 || !pixels) return {};
  // Each scan line: filter byte 0, then one grey byte per pixel.
  std::vector<unsigned char> raw;
  // size rows, each of size + 1 bytes.
  raw.reserve(static_cast<size_t>(size) * (size + 1));
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);
    for (int x = 0; x < size; ++x) raw.push_back(pixels[y * size + x] ? 0x00 : 0xFF);
  }
  // compressBound gives the worst-case output size; compress2 then lowers packedSize to the real
  // length.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, raw.data(), static_cast<uLong>(raw.size()),
                Z_BEST_SPEED) != Z_OK)
    return {};
  packed.resize(packedSize);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutU32(header, static_cast<uint32_t>(size));
  PutU32(header, static_cast<uint32_t>(size));
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, deflate, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", {});
  return png;
}

std::string MakeQrPng(std::string_view text) {
  if (text.empty()) return {};
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), kQrVersion,
                        QR_ECLEVEL_Q),
      QRcode_free);
  if (!code || code->width <= 0) return {};
  // Example: a version 10 symbol is 57 modules wide, so 57 + 8 = 65 modules and 260 pixels a side.
  const int modules = code->width + 2 * kQrQuietModules;
  const int size = modules * kQrPixelsPerModule;
  std::vector<unsigned char> pixels(static_cast<size_t>(size) * size, 0);
  for (int my = 0; my < code->width; ++my) {
    for (int mx = 0; mx < code->width; ++mx) {
      // Bit 0 of each libqrencode byte marks a dark module; the other bits are ignored.
      if (!(code->data[my * code->width + mx] & 1)) continue;
      const int px = (mx + kQrQuietModules) * kQrPixelsPerModule;
      const int py = (my + kQrQuietModules) * kQrPixelsPerModule;
      for (int dy = 0; dy < kQrPixelsPerModule; ++dy)
        for (int dx = 0; dx < kQrPixelsPerModule; ++dx) pixels[(py + dy) * size + px + dx] = 1;
    }
  }
  return EncodeGreyPng(size, pixels.data());
}

}  // namespace qv::cal
