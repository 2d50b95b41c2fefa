#include "capture/voice_recorder.h"

#include <fcntl.h>
#include <portaudio.h>
#include <unistd.h>

#include <thread>

#include "base/diag.h"

namespace qv {

namespace {

int OnAudio(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
            void* user) {
  static_cast<VoiceRecorder*>(user)->OnSamples(static_cast<const int16_t*>(input), frames);
  return paContinue;
}

// Big enough that the audio thread's writes land in memory; the kernel takes
// a whole buffer at once, a few times a second.
constexpr size_t kFileBuffer = 64 * 1024;

}  // namespace

VoiceRecorder::~VoiceRecorder() { CloseDevice(); }

bool VoiceRecorder::OpenDevice() {
  std::lock_guard<std::mutex> lock(mutex_);
  return OpenLocked();
}

void VoiceRecorder::OpenDeviceInBackground() {
  std::thread([this] { OpenDevice(); }).detach();
}

bool VoiceRecorder::OpenLocked() {
  if (stream_) return true;
  if (!initialised_) {
    const PaError err = Pa_Initialize();
    if (err != paNoError) {
      Diag("Quorvane audio unavailable: %s\n", Pa_GetErrorText(err));
      return false;
    }
    initialised_ = true;
  }
  PaStream* stream = nullptr;
  const PaError err =
      Pa_OpenDefaultStream(&stream, 1, 0, paInt16, kSampleRate, paFramesPerBufferUnspecified, OnAudio, this);
  if (err != paNoError) {
    Diag("Quorvane microphone not opened: %s\n", Pa_GetErrorText(err));
    Pa_Terminate();
    initialised_ = false;
    return false;
  }
  stream_ = stream;
  open_ = true;
  return true;
}

bool VoiceRecorder::StartRecording(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stream_ || recording_) return false;
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  file_ = fdopen(fd, "wb");
  if (!file_) {
    close(fd);
    return false;
  }
  setvbuf(file_, nullptr, _IOFBF, kFileBuffer);
  // Set before the stream starts: its first block may come at once.
  recording_ = true;
  if (Pa_StartStream(static_cast<PaStream*>(stream_)) != paNoError) {
    recording_ = false;
    std::fclose(file_);
    file_ = nullptr;
    return false;
  }
  return true;
}

void VoiceRecorder::OnSamples(const int16_t* samples, unsigned long frames) {
  if (!recording_ || !file_ || !samples) return;
  std::fwrite(samples, sizeof(int16_t), frames, file_);
}

bool VoiceRecorder::StopRecording() {
  std::lock_guard<std::mutex> lock(mutex_);
  return StopLocked();
}

bool VoiceRecorder::StopLocked() {
  if (!stream_ || !recording_) return false;
  // Returns once no callback runs any more.
  if (Pa_StopStream(static_cast<PaStream*>(stream_)) == paNoError) recording_ = false;
  if (file_ && !recording_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  return !recording_;
}

void VoiceRecorder::CloseDevice() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stream_) return;
  if (recording_) StopLocked();
  // Closing aborts a stream that would not stop, so the file is safe to close after it.
  Pa_CloseStream(static_cast<PaStream*>(stream_));
  stream_ = nullptr;
  open_ = false;
  recording_ = false;
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  Pa_Terminate();
  initialised_ = false;
}

}  // namespace qv
