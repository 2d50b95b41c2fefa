#pragma once
// Push-to-talk recording from the default microphone: raw PCM, signed 16-bit
// little-endian, mono, 16000 samples a second, written to a file as it
// arrives. The audio arrives on PortAudio's own thread and only that thread
// writes the file while recording. Opening the device takes a few hundred
// milliseconds (the audio system is probed): OpenDeviceInBackground keeps
// that off the UI thread; the operations take turns under one lock.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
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
  // The same on a thread of its own; the recorder must outlive it.
  void OpenDeviceInBackground();
  // Starts a new recording into `path` (an empty file first); false when the
  // device is closed, already recording, or the file or device fails.
  bool StartRecording(const std::string& path);
  // True when the device no longer records. The file is closed afterwards, and
  // no audio is written to it after this returns.
  bool StopRecording();
  // Stops a recording and releases the device.
  void CloseDevice();

  bool IsOpen() const { return open_.load(); }
  bool IsRecording() const { return recording_.load(); }

  // One block of captured samples (the audio thread).
  void OnSamples(const int16_t* samples, unsigned long frames);

 private:
  bool OpenLocked();
  bool StopLocked();

  std::mutex mutex_;
  std::atomic<bool> open_{false};
  void* stream_ = nullptr;  // PaStream
  bool initialised_ = false;
  std::atomic<bool> recording_{false};
  std::FILE* file_ = nullptr;
};

}  // namespace qv
