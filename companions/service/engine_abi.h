#pragma once
// The C entry points of the engine modules (opened with dlopen).
#include <cstddef>

extern "C" {
// OCR: languages such as "chi_sim+eng", a Tesseract page segmentation mode.
typedef void* (*QvOcrOpen)(const char* languages, int pageMode, char* error, size_t errorSize);
// Text of a picture (JPEG/PNG bytes), lines separated by "\n"; free with
// the module's free function. Null with error set on failure.
typedef char* (*QvOcrRead)(void* engine, const unsigned char* picture, size_t size, char* error, size_t errorSize);
typedef void (*QvFree)(char* text);
// Ends an engine (qv_ocr_close, qv_speech_close).
typedef void (*QvClose)(void* engine);

// Speech: 16 kHz mono samples.
typedef void* (*QvSpeechOpen)(char* error, size_t errorSize);
typedef char* (*QvSpeechRead)(void* engine, const short* samples, size_t count, char* error, size_t errorSize);
}
