// The OCR engine module: Tesseract with Leptonica, opened by the service on
// its first OCR call.
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "companions/service/engine_abi.h"

namespace {

// Larger pictures are refused before decoding: a small compressed file can
// claim a huge canvas.
constexpr long kMaxPixels = 40L * 1000 * 1000;

void SetError(char* error, size_t size, const char* text) { std::snprintf(error, size, "%s", text); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* qv_ocr_open(const char* languages, int pageMode, char* error,
                                                         size_t errorSize) {
  auto* api = new tesseract::TessBaseAPI();
  if (api->Init(nullptr, languages, tesseract::OEM_LSTM_ONLY) != 0) {
    std::snprintf(error, errorSize, "Tesseract 无法加载语言数据 %s（请安装 tesseract-ocr-chi-sim、tesseract-ocr-eng）",
                  languages);
    delete api;
    return nullptr;
  }
  api->SetPageSegMode(static_cast<tesseract::PageSegMode>(pageMode));
  // Chinese text reads better without blanks between the characters.
  api->SetVariable("preserve_interword_spaces", "1");
  return api;
}

__attribute__((visibility("default"))) char* qv_ocr_read(void* engine, const unsigned char* picture, size_t size,
                                                         char* error, size_t errorSize) {
  auto* api = static_cast<tesseract::TessBaseAPI*>(engine);
  l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
  if (pixReadHeaderMem(picture, size, &format, &w, &h, &bps, &spp, &cmap) != 0 || w <= 0 || h <= 0) {
    SetError(error, errorSize, "图片格式无法识别");
    return nullptr;
  }
  if (static_cast<long>(w) * h > kMaxPixels) {
    SetError(error, errorSize, "图片过大");
    return nullptr;
  }
  Pix* pix = pixReadMem(picture, size);
  if (!pix) {
    SetError(error, errorSize, "图片无法解码");
    return nullptr;
  }
  // Screenshots at normal DPI have small glyphs; Tesseract reads text with
  // a cap height of about 20-30 pixels best, so small pictures are enlarged.
  Pix* scaled = nullptr;
  if (h < 600 && w < 3000) scaled = pixScale(pix, 2.0f, 2.0f);
  api->SetImage(scaled ? scaled : pix);
  api->SetSourceResolution(300);
  char* text = api->GetUTF8Text();
  api->Clear();
  if (scaled) pixDestroy(&scaled);
  pixDestroy(&pix);
  if (!text) {
    SetError(error, errorSize, "文字识别失败");
    return nullptr;
  }
  char* copy = strdup(text);
  delete[] text;
  return copy;
}

__attribute__((visibility("default"))) void qv_ocr_close(void* engine) {
  auto* api = static_cast<tesseract::TessBaseAPI*>(engine);
  api->End();
  delete api;
}

__attribute__((visibility("default"))) void qv_free(char* text) { std::free(text); }
}
