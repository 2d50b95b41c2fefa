#pragma once
// Push-to-talk recording from the default microphone: raw PCM, signed 16-bit
// little-endian, mono, 16000 samples a second, written to a file as it
// arrives. All calls on the UI thread; the audio arrives on PortAudio's own
// thread and only that thread writes the file while recording.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qv {

class VoiceRecorder {
 public:
  static constexpr int kSampleRate = 16000;

  VoiceRecorder() = default;
  ~VoiceRecorder();
  VoiceRecorder(const VoiceRecorder&) = delete;
  VoiceRecorder& operator=(const VoiceRecorder&) = delete;

  // True when the device is open, opening it when needed.
  bool OpenDevice();
  // Starts a new recording into `path` (an empty file first); false when the
  // device is closed, already recording, or the file or device fails.
  bool StartRecording(const std::string& path);
  // True when the device no longer records. The file is closed afterwards, and
  // no audio is written to it after this returns.
  bool StopRecording();
  // Stops a recording and releases the device.
  void CloseDevice();

  bool IsOpen() const { return stream_ != nullptr; }
  bool IsRecording() const { return recording_.load(); }

  // One block of captured samples (the audio thread).
  void OnSamples(const int16_t* samples, unsigned long frames);

 private:
  void* stream_ = nullptr;  // PaStream
  bool initialised_ = false;
  std::atomic<bool> recording_{false};
  std::FILE* file_ = nullptr;
};

}  // namespace qv
