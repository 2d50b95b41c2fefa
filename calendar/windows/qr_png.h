#pragma once
// The phone-sync QR code: an address encoded as a QR Code symbol (version
// 10 or the smallest larger one that holds it, byte mode, level Q) and
// rendered as a grey-scale PNG with a quiet zone of 4 modules and 4 pixels
// per module.
#include <string>
#include <string_view>

namespace qv::cal {

constexpr int kQrVersion = 10;
constexpr int kQrQuietModules = 4;
constexpr int kQrPixelsPerModule = 4;

// The PNG file's bytes; empty when encoding or rendering fails.
std::string MakeQrPng(std::string_view text);

// A PNG of a square bitmap (true = dark), one byte per pixel, stored with
// zlib's deflate. Exposed for tests of the encoder-independent part.
std::string EncodeGreyPng(int size, const unsigned char* pixels);

}  // namespace qv::cal
