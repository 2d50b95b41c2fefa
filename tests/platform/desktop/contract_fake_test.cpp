// The desktop contract over the fake, and what the fake models beyond it:
// a window manager that activates late.
#include "platform/fake/fake_desktop.h"
#include "tests/platform/desktop/desktop_contract.h"

namespace qv::contract {
namespace {

class FakeDriver {
 public:
  FakeDriver() { fake.Install(); }
  NativeWindow Open(const WindowSpec& shape) {
    FakeWindow w{shape.cls, shape.instance, shape.title, shape.rect};
    w.resizable = !shape.fixedSize;
    const NativeWindow id = fake.AddWindow(w);
    fake.SetForeground(id);
    return id;
  }
  void Minimise(NativeWindow w) { fake.Minimise(w); }
  void Withdraw(NativeWindow w) {
    FakeWindow data = fake.Window(w);
    data.visible = false;
    fake.UpdateWindow(w, data);
  }
  void Close(NativeWindow w) { fake.CloseWindow(w); }
  void TakeHotkey(uint32_t vkey, uint32_t modifiers) { fake.TakeHotkey(vkey, modifiers); }
  void PressHotkey(uint32_t vkey, uint32_t modifiers) { fake.PressHotkey(vkey, modifiers); }
  void UserKey(uint32_t vkey, bool down) { fake.EmitKey(KeyEvent{vkey, down, time_}); }
  void UserClick(Point pt) {
    fake.EmitMouse(MouseEvent{MouseEventKind::Move, pt, time_});
    fake.EmitMouse(MouseEvent{MouseEventKind::LeftDown, pt, time_});
    fake.EmitMouse(MouseEvent{MouseEventKind::LeftUp, pt, time_});
  }
  bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    constexpr int kStepMs = 5;
    for (int waited = 0; !done(); waited += kStepMs) {
      if (waited >= timeoutMs) return false;
      fake.AdvanceMs(kStepMs);
      time_ += kStepMs;
    }
    return true;
  }

  FakeDesktop fake;

 private:
  uint32_t time_ = 1000;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Fake, DesktopContract, FakeDriver);

// A window manager slower than Activate waits: false, and the window turns
// active later all the same.
TEST(FakeActivationTest, LateWindowManagerAnswersFalseThenSwitches) {
  FakeDriver d;
  const NativeWindow a = d.Open({});
  const NativeWindow b = d.Open({});
  d.fake.SetActivationDelayMs(FakeDesktop::kActivateWaitMs + 200);
  EXPECT_FALSE(GetDesktop().windows->Activate(a));
  EXPECT_EQ(GetDesktop().windows->GetForegroundWindow(), b);
  d.fake.AdvanceMs(150);
  EXPECT_EQ(GetDesktop().windows->GetForegroundWindow(), b);
  d.fake.AdvanceMs(100);
  EXPECT_EQ(GetDesktop().windows->GetForegroundWindow(), a);
  d.fake.SetActivationDelayMs(100);
  EXPECT_TRUE(GetDesktop().windows->Activate(b)) << "within the wait";
  EXPECT_EQ(GetDesktop().windows->GetForegroundWindow(), b);
}

}  // namespace
}  // namespace qv::contract
