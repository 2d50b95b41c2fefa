// Push-to-talk's key handling against the fake desktop, whose key watch
// repeats a held key every 33 ms after 500 ms, as the real backend does.
#include <gtest/gtest.h>

#include <vector>

#include "platform/core/messages.h"
#include "capture/push_to_talk.h"
#include "platform/core/queue_sink.h"
#include "platform/desktop/vk.h"
#include "platform/fake/fake_desktop.h"

namespace qv {
namespace {

// One press of a key (Caps Lock) from `start`, held `holdMs`; released
// unless `release` is false.
struct Press {
  uint32_t start = 0;
  uint32_t holdMs = 0;
  uint32_t key = vk::Capital;
  bool release = true;
};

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
  void Emit(const Press& p) {
    desktop.EmitKey({p.key, true, p.start});
    desktop.AdvanceMs(static_cast<int>(p.holdMs));  // the watch's repeats
    if (p.release) desktop.EmitKey({p.key, false, p.start + p.holdMs});
  }
};

TEST(PushToTalkTest, OnlyAHoldOverASecondBeginsAndItsReleaseEnds) {
  struct Case {
    const char* name;
    std::vector<Press> presses;
    std::vector<uint32_t> messages;
  };
  const uint32_t B = WM_USER_VOICE_CAPTURE_BEGIN, E = WM_USER_VOICE_CAPTURE_END;
  const std::vector<Case> cases = {
      {"tap", {{10'000, 80}}, {}},
      {"just under a second", {{10'000, 990}}, {}},
      {"three seconds", {{10'000, 3000}}, {B, E}},
      // Letting go before the begin starts the clock again for the next press.
      {"release resets the clock", {{10'000, 900}, {11'000, 700}}, {}},
      {"two holds", {{10'000, 1500}, {20'000, 1500}}, {B, E, B, E}},
      {"another key", {{10'000, 3000, vk::Shift}}, {}},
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
  w.Emit({10'000, 80});
  EXPECT_TRUE(w.desktop.SentKeys().empty()) << "a tap toggles as usual";
  w.Emit({20'000, 2000});
  const std::vector<std::pair<uint32_t, bool>> tap = {{vk::Capital, true}, {vk::Capital, false}};
  EXPECT_EQ(w.desktop.SentKeys(), tap);
}

TEST(PushToTalkTest, SwitchedOffMidHoldNothingMoreIsPosted) {
  Watch w;
  ASSERT_TRUE(w.ptt.Install());
  w.Emit({10'000, 3000, vk::Capital, false});
  EXPECT_EQ(Drain(w.main), std::vector<uint32_t>{WM_USER_VOICE_CAPTURE_BEGIN});
  w.ptt.Uninstall();
  w.desktop.EmitKey({vk::Capital, false, 13'000});
  EXPECT_TRUE(Drain(w.main).empty());
  EXPECT_TRUE(w.desktop.SentKeys().empty());

  // Back on, a fresh press starts from nothing.
  ASSERT_TRUE(w.ptt.Install());
  w.Emit({20'000, 1200});
  const std::vector<uint32_t> both = {WM_USER_VOICE_CAPTURE_BEGIN, WM_USER_VOICE_CAPTURE_END};
  EXPECT_EQ(Drain(w.main), both);
}

}  // namespace
}  // namespace qv
