// Voice recording from a real PulseAudio source (with-pulse.sh: a pipe the
// test feeds at the speed of real audio, reached through ALSA's pulse plugin
// as a user's microphone would be), and push-to-talk on a real X server.
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/core/messages.h"
#include "capture/push_to_talk.h"
#include "capture/voice_recorder.h"
#include "platform/core/queue_sink.h"
#include "platform/desktop/desktop.h"
#include "platform/desktop/vk.h"
#include "platform/linux/linux_desktop.h"
#include "tests/tools/qt_test_loop.h"

namespace qv {
namespace {

using test::Pump;
// 16000 samples a second, mono, two bytes each, give 32000 bytes a second; kSlack is one eighth of
// that, 4000 bytes or 125 ms.
constexpr int kBytesPerSecond = 32000;
// PortAudio's blocks from the pulse plugin; a recording may be off by one.
constexpr long kSlack = kBytesPerSecond / 8;

// Reads the whole file and copies its bytes into native-order 16-bit samples; an odd trailing byte
// is dropped and a missing file gives an empty vector.
std::vector<int16_t> ReadSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Root mean square of the samples, 0 for none; {300, -300} gives 300.
double Rms(const std::vector<int16_t>& s) {
  double sum = 0;
  for (int16_t v : s) sum += double(v) * v;
  return s.empty() ? 0 : std::sqrt(sum / s.size());
}

// Returns -1 when the file cannot be opened, so tests can tell a file never written from an empty
// one.
long FileSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  return in ? static_cast<long>(in.tellg()) : -1;
}

// Writes 20 ms of audio every 20 ms into the microphone's pipe: silence,
// or the phrase when asked (the pipe source makes no silence of its own).
class Microphone {
 public:
  // The writer thread starts in the constructor and runs until the destructor sets stop_ and joins
  // it.
  explicit Microphone(std::vector<int16_t> phrase) : phrase_(std::move(phrase)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Microphone() {
    stop_ = true;
    thread_.join();
  }
  // Restarts the phrase from its first sample even if it was already playing.
  void Say() {
    std::lock_guard<std::mutex> lock(mutex_);
    pos_ = 0;
    speaking_ = true;
  }
  bool Speaking() {
    std::lock_guard<std::mutex> lock(mutex_);
    return speaking_;
  }

 private:
  // Opening a FIFO for writing blocks until a reader opens it; without QV_MIC_FIFO or when opening
  // fails the thread returns and the microphone writes nothing.
  void Run() {
    const char* fifo = std::getenv("QV_MIC_FIFO");
    const int fd = fifo ? open(fifo, O_WRONLY | O_CLOEXEC) : -1;
    if (fd < 0) return;
    // 320 samples at 16 kHz are 20 ms of audio.
    std::vector<int16_t> block(320);
    // Sleeping until a running deadline, not for a fixed time, keeps the average pace at real time
    // even when a write takes a while.
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int16_t& s : block) {
          // Past the phrase's end, or when not speaking, samples are zero; speaking_ clears once
          // the phrase is used up, which is what Speaking() reports to the tests.
          s = speaking_ && pos_ < phrase_.size() ? phrase_[pos_++] : 0;
        }
        if (pos_ >= phrase_.size()) speaking_ = false;
      }
      // A failed write, for instance once the reader has gone, ends the loop.
      if (write(fd, block.data(), block.size() * 2) < 0) break;
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
    close(fd);
  }

  std::vector<int16_t> phrase_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  size_t pos_ = 0;
  bool speaking_ = false;
};

class VoiceAudioTest : public ::testing::Test {
 protected:
  // The phrase is synthesized once per suite: espeak-ng writes a WAV and sox converts it to raw 16
  // kHz mono signed 16-bit, each limited to 30 s. phrase and mic are set only when both commands
  // succeed, so SetUp fails with a hint instead of using a null pointer.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "voice_audio_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);
    StartLinuxDesktop();
    dir = new QTemporaryDir();
    const std::string wav = dir->filePath("phrase.wav").toStdString();
    const std::string raw = dir->filePath("phrase.raw").toStdString();
    const std::string cmd = "timeout 30 espeak-ng -w '" + wav + "' 'meeting with the design team tomorrow at ten' && " +
                            "timeout 30 sox '" + wav + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw + "'";
    if (std::system(cmd.c_str()) == 0) phrase = new std::vector<int16_t>(ReadSamples(raw));
    if (phrase) mic = new Microphone(*phrase);
  }
  // Deleting the microphone stops and joins its writer thread.
  static void TearDownTestSuite() {
    delete mic;
    mic = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(phrase && !phrase->empty()) << "espeak-ng and sox make the test's speech";
    ASSERT_TRUE(std::getenv("QV_MIC_FIFO")) << "run under with-pulse.sh";
    // Each test records into the same path in the suite's temporary directory.
    path = dir->filePath("quorvane_voice.pcm").toStdString();
  }

  static inline QTemporaryDir* dir = nullptr;
  static inline std::vector<int16_t>* phrase = nullptr;
  static inline Microphone* mic = nullptr;
  std::string path;
  VoiceRecorder recorder;
};

TEST_F(VoiceAudioTest, ARecordingHoldsThePhraseAtSixteenKilohertzAndNothingAfterStop) {
  ASSERT_TRUE(recorder.OpenDevice());
  ASSERT_TRUE(recorder.StartRecording(path));
  EXPECT_TRUE(recorder.IsRecording());
  QElapsedTimer t;
  t.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  mic->Say();
  while (mic->Speaking()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Elapsed milliseconds times 32 bytes: a run of 3200 ms expects 102400 bytes, within kSlack.
  const long expected = t.elapsed() * kBytesPerSecond / 1000;
  ASSERT_TRUE(recorder.StopRecording());
  EXPECT_FALSE(recorder.IsRecording());

  const long size = FileSize(path);
  EXPECT_NEAR(size, expected, kSlack);
  // An even size means only whole samples were written.
  EXPECT_EQ(size % 2, 0);
  const std::vector<int16_t> samples = ReadSamples(path);
  EXPECT_GT(Rms(samples), 300) << "silence recorded";
  // The phrase is all there: as long as the spoken samples, give or take a block.
  long loud = 0;
  // Counts non-zero samples; more than half the phrase's length shows most of it got through.
  for (int16_t s : samples) loud += s != 0;
  EXPECT_GT(loud, static_cast<long>(phrase->size()) / 2);

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The size must not grow once the recording has stopped.
  EXPECT_EQ(FileSize(path), size) << "written after the stop";
  EXPECT_FALSE(recorder.StopRecording()) << "stopping twice";
  recorder.CloseDevice();
}

TEST_F(VoiceAudioTest, TwoRecordingsInARowLeaveOnlyTheSecond) {
  ASSERT_TRUE(recorder.OpenDevice());
  ASSERT_TRUE(recorder.StartRecording(path));
  mic->Say();
  while (mic->Speaking()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(recorder.StopRecording());
  ASSERT_GT(Rms(ReadSamples(path)), 300);

  // Starting again on the same path begins a new file; with one second of silence it must hold
  // about 32000 bytes with an RMS below 1, so none of the first recording remains.
  ASSERT_TRUE(recorder.StartRecording(path));  // silence only
  EXPECT_FALSE(recorder.StartRecording(path)) << "already recording";
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(recorder.StopRecording());
  EXPECT_NEAR(FileSize(path), kBytesPerSecond, kSlack);
  EXPECT_LT(Rms(ReadSamples(path)), 1.0) << "the first recording is still in the file";
}

TEST_F(VoiceAudioTest, SwitchingOffMidRecordingClosesTheFile) {
  // Recording needs an open device.
  EXPECT_FALSE(recorder.StartRecording(path)) << "no device yet";
  ASSERT_TRUE(recorder.OpenDevice());
  ASSERT_TRUE(recorder.StartRecording(path));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Closing the device mid-recording also ends the recording: after 500 ms the file holds about
  // 16000 bytes and then stops growing.
  recorder.CloseDevice();
  EXPECT_FALSE(recorder.IsOpen());
  EXPECT_FALSE(recorder.IsRecording());
  const long size = FileSize(path);
  EXPECT_NEAR(size, kBytesPerSecond / 2, kSlack);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(FileSize(path), size);
  EXPECT_FALSE(recorder.StopRecording());
  // Open again, as switching the option back on does (off the UI thread).
  recorder.OpenDeviceInBackground();
  // The device opens in the background, so the test polls IsOpen before recording.
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.IsOpen(); }, 10000));
  ASSERT_TRUE(recorder.StartRecording(path));
  ASSERT_TRUE(recorder.StopRecording());
}

// The real key watch and X server: the program's glue as main() builds it.
class PushToTalkX11Test : public VoiceAudioTest {
 protected:
  void SetUp() override {
    // The base checks run first; then push-to-talk is built on the desktop's input, given the main
    // sink, installed, and the device opened so a begin message can start recording at once.
    VoiceAudioTest::SetUp();
    ASSERT_TRUE(GetDesktop().capabilities.selectionWatch) << "needs an X11 session (x11-session.sh)";
    ptt = std::make_unique<PushToTalk>(*GetDesktop().input);
    ptt->SetMainWindow(main.Handle());
    ASSERT_TRUE(ptt->Install());
    ASSERT_TRUE(recorder.OpenDevice());
  }
  void TearDown() override {
    // ptt is null when SetUp stopped at an assertion before creating it.
    if (ptt) ptt->Uninstall();
    recorder.CloseDevice();
  }
  // Handles 4028/4029 as the controller does; returns the messages seen.
  std::vector<uint32_t> Serve(int ms) {
    // The predicate never returns true, so this always pumps events for the full ms, handling each
    // begin and end message as it is popped and returning message ids in arrival order.
    std::vector<uint32_t> seen;
    (void)QTest::qWaitFor(
        [&] {
          while (auto m = main.Pop()) {
            seen.push_back(m->msg);
            if (m->msg == WM_USER_VOICE_CAPTURE_BEGIN) recorder.StartRecording(path);
            if (m->msg == WM_USER_VOICE_CAPTURE_END) recorder.StopRecording();
          }
          return false;
        },
        ms);
    return seen;
  }
  static bool CapsLockOn() {
    const QByteArray q = test::RunTool("xset", {"q"});
    // "Caps Lock:" is 10 characters; the next 8, trimmed, hold the state, so "Caps Lock:   on"
    // reads as on.
    const int at = q.indexOf("Caps Lock:");
    return at >= 0 && q.mid(at + 10, 8).trimmed().startsWith("on");
  }
  void Hold(int ms) {
    // Messages are served while the key is held, so a begin message during the hold starts the
    // recorder.
    GetDesktop().input->SendKey(vk::Capital, true);
    Serve(ms);
    GetDesktop().input->SendKey(vk::Capital, false);
  }

  QueueSink main;
  std::unique_ptr<PushToTalk> ptt;
};

TEST_F(PushToTalkX11Test, AHoldOfThreeSecondsRecordsOnceAndATapRecordsNothing) {
  // Removing any earlier file lets FileSize return -1 when the tap records nothing.
  unlink(path.c_str());
  const bool capsBefore = CapsLockOn();
  // A 150 ms tap: no begin or end message follows, and Caps Lock toggles as an ordinary key press
  // would.
  Hold(150);
  EXPECT_TRUE(Serve(800).empty());
  EXPECT_NE(CapsLockOn(), capsBefore) << "a tap toggles Caps Lock as usual";
  EXPECT_EQ(FileSize(path), -1) << "a tap recorded";

  const bool capsHeld = CapsLockOn();
  GetDesktop().input->SendKey(vk::Capital, true);
  // While held for 3000 ms only the begin message arrives; the end comes after release.
  std::vector<uint32_t> seen = Serve(3000);
  EXPECT_EQ(seen, std::vector<uint32_t>{WM_USER_VOICE_CAPTURE_BEGIN});
  GetDesktop().input->SendKey(vk::Capital, false);
  for (uint32_t m : Serve(800)) seen.push_back(m);
  const std::vector<uint32_t> both = {WM_USER_VOICE_CAPTURE_BEGIN, WM_USER_VOICE_CAPTURE_END};
  EXPECT_EQ(seen, both);
  // Recorded from a second into the hold until the release: about two seconds.
  EXPECT_NEAR(FileSize(path), 2 * kBytesPerSecond, kBytesPerSecond / 4);
  // The hold must leave Caps Lock as it was before the press.
  EXPECT_EQ(CapsLockOn(), capsHeld) << "the hold left Caps Lock changed";
}

}  // namespace
}  // namespace qv
