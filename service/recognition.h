#pragma once
// Recognition providers: OCR through the endpoints the service hands out
// (Baidu OCR and the Kimi file service), speech through Baidu's short-speech
// REST endpoint. Each call returns 0 on success, the HTTP status of the
// failing step, or -1 when the file cannot be read or no answer came.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "service/service_request.h"

namespace qv {

// Largest image or recording we read and upload.
constexpr size_t kMaxRecognitionFile = 64u * 1024 * 1024;

struct OcrRequest {
  std::u16string imagePath;
  MessageOf<ServiceReply> message;
  std::map<std::string, std::string> providers;  // endpoint URL -> credential
};

struct SpeechRequest {
  std::u16string audioPath;
  MessageOf<ServiceReply> message;
  std::string endpoint;
  std::string token;
  std::string deviceId;
};

// Provider calls; out receives the text (every line followed by "\n").
int BaiduOcr(const std::string& url, const std::string& accessToken, const std::string& imagePath, std::string& out,
             const WorkerContext& context);
int KimiOcr(const std::string& url, const std::string& apiKey, const std::string& imagePath, std::string& out,
            const WorkerContext& context);
int BaiduSpeech(const std::string& url, const std::string& audioPath, const std::string& token,
                const std::string& deviceId, std::string& out, const WorkerContext& context);

// Worker bodies: run the providers and post the outcome (lParam 0).
void RunOcrRequest(std::unique_ptr<OcrRequest> request, const WorkerContext& context);
void RunSpeechRequest(std::unique_ptr<SpeechRequest> request, const WorkerContext& context);

// Answer readers (never fail: a body of the wrong shape gives empty text).
std::string ReadBaiduOcrAnswer(std::string_view body);
std::string ReadKimiFileId(std::string_view body);
std::string ReadKimiContent(std::string_view body);
std::string ReadSpeechAnswer(std::string_view body);
// The JSON body of a speech request.
std::string BuildSpeechBody(std::string_view audio, const std::string& token, const std::string& deviceId);

}  // namespace qv
