// The offline speech engine module: pocketsphinx with its US English model,
// opened by the service on its first speech call.
#include <pocketsphinx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "companions/service/engine_abi.h"

extern "C" {

// Builds a decoder from the US English acoustic model, language model and dictionary under the
// build-time model folder, with decoder logging sent to /dev/null. The decoder goes back as an
// opaque handle. If the config or the decoder cannot be made, it returns null and writes a message
// into error.
__attribute__((visibility("default"))) void* qv_speech_open(char* error, size_t errorSize) {
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", QUORVANE_PS_MODELDIR "/en-us/en-us", "-lm",
                                 QUORVANE_PS_MODELDIR "/en-us/en-us.lm.bin", "-dict",
                                 QUORVANE_PS_MODELDIR "/en-us/cmudict-en-us.dict", "-logfn", "/dev/null", nullptr);
  ps_decoder_t* decoder = config ? ps_init(config) : nullptr;
  if (config) cmd_ln_free_r(config);  // the decoder keeps its own reference
  if (!decoder) {
    std::snprintf(error, errorSize, "pocketsphinx 无法加载英语模型（请安装 pocketsphinx-en-us）");
    return nullptr;
  }
  return decoder;
}

// Each call decodes one whole utterance: it starts it, feeds every sample with the full-utterance
// flag set, and ends it. A failure at any step gives null plus a message. The hypothesis is copied
// with strdup, so callers release it through qv_free. A missing hypothesis becomes an empty
// string, not null.
__attribute__((visibility("default"))) char* qv_speech_read(void* engine, const short* samples, size_t count,
                                                            char* error, size_t errorSize) {
  auto* decoder = static_cast<ps_decoder_t*>(engine);
  if (ps_start_utt(decoder) < 0 || ps_process_raw(decoder, samples, count, FALSE, TRUE) < 0 ||
      ps_end_utt(decoder) < 0) {
    std::snprintf(error, errorSize, "语音识别失败");
    return nullptr;
  }
  int32 score = 0;
  const char* hyp = ps_get_hyp(decoder, &score);
  return strdup(hyp ? hyp : "");
}

// Takes the handle returned by qv_speech_open; it must not be used afterwards.
__attribute__((visibility("default"))) void qv_speech_close(void* engine) {
  ps_free(static_cast<ps_decoder_t*>(engine));
}

__attribute__((visibility("default"))) void qv_free(char* text) { std::free(text); }
}
