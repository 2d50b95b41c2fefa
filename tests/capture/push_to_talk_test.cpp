// Push-to-talk's key handling against the fake desktop: the watch repeats a
// held key every 33 ms after 500 ms, as the real backend does.
#include <gtest/gtest.h>

#include <vector>

#include "platform/core/messages.h"
#include "capture/push_to_talk.h"
#include "platform/core/queue_sink.h"
#include "platform/desktop/vk.h"
#include "platform/fake/fake_desktop.h"

namespace qv {
namespace {

// One press of Caps Lock from `start`, held `holdMs`, with the watch's repeats.
std::vector<KeyEvent> Press(uint32_t start, uint32_t holdMs, uint32_t key = vk::Capital) {
  std::vector<KeyEvent> out{{key, true, start}};
  for (uint32_t t = 500; t < holdMs; t += 33) out.push_back({key, true, start + t});
  out.push_back({key, false, start + holdMs});
  return out;
}

std::vector<uint32_t> Drain(QueueSink& sink) {
  std::vector<uint32_t> out;
  while (auto m = sink.Pop()) out.push_back(m->msg);
  return out;
}

// The watch installed, posting to a queue.
struct Watch {
  Watch() { ptt.SetMainWindow(main.Handle()); }
  FakeDesktop desktop;
  QueueSink main;
  PushToTalk ptt{desktop};
  void Emit(const std::vector<KeyEvent>& events) {
    for (const KeyEvent& ev : events) desktop.EmitKey(ev);
  }
};

TEST(PushToTalkTest, OnlyAHoldOverASecondBeginsAndItsReleaseEnds) {
  struct Case {
    const char* name;
    std::vector<std::vector<KeyEvent>> presses;
    std::vector<uint32_t> messages;
  };
  const uint32_t B = WM_USER_VOICE_CAPTURE_BEGIN, E = WM_USER_VOICE_CAPTURE_END;
  const std::vector<Case> cases = {
      {"tap", {Press(10'000, 80)}, {}},
      {"just under a second", {Press(10'000, 990)}, {}},
      {"three seconds", {Press(10'000, 3000)}, {B, E}},
      // Letting go before the begin starts the clock again for the next press.
      {"release resets the clock", {Press(10'000, 900), Press(11'000, 700)}, {}},
      {"two holds", {Press(10'000, 1500), Press(20'000, 1500)}, {B, E, B, E}},
      {"another key", {Press(10'000, 3000, vk::Shift)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Watch w;
    ASSERT_TRUE(w.ptt.Install());
    for (const auto& press : c.presses) w.Emit(press);
    EXPECT_EQ(Drain(w.main), c.messages);
  }
}

TEST(PushToTalkTest, AHoldThatRecordedPutsCapsLockBackAndATapLeavesItAlone) {
  Watch w;
  ASSERT_TRUE(w.ptt.Install());
  w.Emit(Press(10'000, 80));
  EXPECT_TRUE(w.desktop.SentKeys().empty()) << "a tap toggles as usual";
  w.Emit(Press(20'000, 2000));
  const std::vector<std::pair<uint32_t, bool>> tap = {{vk::Capital, true}, {vk::Capital, false}};
  EXPECT_EQ(w.desktop.SentKeys(), tap);
}

TEST(PushToTalkTest, SwitchedOffMidHoldNothingMoreIsPosted) {
  Watch w;
  ASSERT_TRUE(w.ptt.Install());
  auto press = Press(10'000, 3000);
  const KeyEvent release = press.back();
  press.pop_back();
  w.Emit(press);
  EXPECT_EQ(Drain(w.main), std::vector<uint32_t>{WM_USER_VOICE_CAPTURE_BEGIN});
  w.ptt.Uninstall();
  w.desktop.EmitKey(release);
  EXPECT_TRUE(Drain(w.main).empty());
  EXPECT_TRUE(w.desktop.SentKeys().empty());

  // Back on, a fresh press starts from nothing.
  ASSERT_TRUE(w.ptt.Install());
  w.Emit(Press(20'000, 1200));
  const std::vector<uint32_t> both = {WM_USER_VOICE_CAPTURE_BEGIN, WM_USER_VOICE_CAPTURE_END};
  EXPECT_EQ(Drain(w.main), both);
}

}  // namespace
}  // namespace qv
