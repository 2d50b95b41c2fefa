// The desktop contract over the Linux backend, inside a real X session
// (x11-session.sh: Xvfb, openbox). Other programs' windows and key grabs are
// made on connections of their own; the user's keys and clicks are XTest's.
#include <QGuiApplication>

#include <map>
#include <memory>

#include "base/utf.h"
#include "platform/linux/linux_desktop.h"
#include "tests/platform/desktop/desktop_contract.h"
#include "tests/platform/linux/x11_probe.h"
#include "tests/tools/qt_test_loop.h"
// X11 last: its macros (Bool, Status) break other headers.
#include <X11/X.h>
#include <X11/keysym.h>

namespace qv::contract {
namespace {

class LinuxDriver {
 public:
  LinuxDriver() {
    static int argc = 1;
    static char name[] = "contract_linux_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);
    desktop_ = StartLinuxDesktop();  // kept for the whole run
    EXPECT_TRUE(desktop_->Capabilities().keySynthesis) << "needs x11-session.sh";
  }
  NativeWindow Open(const WindowSpec& shape) {
    test::ProbeOptions o;
    o.cls = shape.cls;
    o.instance = shape.instance;
    o.title = Utf16ToUtf8(shape.title);
    o.x = shape.rect.left;
    o.y = shape.rect.top;
    o.width = shape.rect.Width();
    o.height = shape.rect.Height();
    o.fixedSize = shape.fixedSize;
    auto probe = std::make_unique<test::ProbeWindow>(o);
    const NativeWindow id = probe->Id();
    windows_[id] = std::move(probe);
    // Mapped means the window manager has taken it.
    WaitUntil([&] { return desktop_->IsVisible(id); }, 5000);
    return id;
  }
  void Minimise(NativeWindow w) { windows_.at(w)->Iconify(); }
  void Withdraw(NativeWindow w) { windows_.at(w)->Withdraw(); }
  void Close(NativeWindow w) {
    windows_.erase(w);
    WaitUntil([&] { return desktop_->GetRect(w).Empty(); }, 5000);
  }
  void TakeHotkey(uint32_t vkey, uint32_t modifiers) {
    unsigned mask = 0;
    if (modifiers & MOD_ALT) mask |= Mod1Mask;
    if (modifiers & MOD_CONTROL) mask |= ControlMask;
    if (modifiers & MOD_SHIFT) mask |= ShiftMask;
    grabs_.push_back(std::make_unique<test::KeyGrab>(XK_a + (vkey - 'A'), mask));
  }
  void PressHotkey(uint32_t vkey, uint32_t modifiers) {
    std::vector<uint32_t> keys;
    if (modifiers & MOD_ALT) keys.push_back(vk::Menu);
    if (modifiers & MOD_CONTROL) keys.push_back(vk::Control);
    if (modifiers & MOD_SHIFT) keys.push_back(vk::Shift);
    keys.push_back(vkey);
    for (uint32_t k : keys) desktop_->SendKey(k, true);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) desktop_->SendKey(*it, false);
  }
  void UserKey(uint32_t vkey, bool down) { desktop_->SendKey(vkey, down); }
  void UserClick(Point pt) {
    desktop_->MoveMouse(pt);
    desktop_->SendLeftButton(true);
    desktop_->SendLeftButton(false);
  }
  bool WaitUntil(const std::function<bool()>& done, int timeoutMs) { return QTest::qWaitFor(done, timeoutMs); }

 private:
  LinuxDesktop* desktop_ = nullptr;
  std::map<NativeWindow, std::unique_ptr<test::ProbeWindow>> windows_;
  std::vector<std::unique_ptr<test::KeyGrab>> grabs_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Linux, DesktopContract, LinuxDriver);

}  // namespace
}  // namespace qv::contract
