// The selection watch, the copy and the desktop backend against a real X
// server (Xvfb with openbox, started by x11-session.sh), a small Qt program
// with a text field, and xterm.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/utf.h"
#include "platform/core/messages.h"
#include "capture/clipboard_copy.h"
#include "capture/selection_hook.h"
#include "platform/core/queue_sink.h"
#include "platform/desktop/vk.h"
#include "platform/linux/linux_desktop.h"
#include "tests/tools/qt_test_loop.h"
// X11 after Qt: Xlib defines macros (Bool, Status) that break Qt headers.
#include "tests/tools/tiny_clipboard_manager.h"

namespace qv {
namespace {

using test::Pump;
using test::RunTool;
using Host = test::QueueSelectionHost;

// One running field program: its process, the field's screen rectangle from the READY line, its
// top-level window and the file it writes the field's text to.
struct FieldApp {
  std::unique_ptr<QProcess> proc;
  Rect field;
  NativeWindow window = 0;
  QString outFile;
  // Returns an empty string while the file does not exist, that is before the field's text first
  // changed.
  QString Text() const {
    QFile f(outFile);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
};

class X11Test : public ::testing::Test {
 protected:
  // One QGuiApplication serves the whole suite and is created only if none exists yet; argc and
  // argv are static because Qt requires them to stay valid as long as the application object. The
  // desktop backend is also started once and shared through the static pointer.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "selection_x11_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QGuiApplication(argc, argv);
    desktop = StartLinuxDesktop();
  }

  void SetUp() override {
    // Without an X11 session the capability is off and every test stops here with a hint.
    ASSERT_TRUE(desktop->Capabilities().selectionWatch) << "needs an X11 session (x11-session.sh)";
    hook.SetHost(&host);
  }
  // Uninstalling first, then pumping events for up to 15 s until the hook is idle, lets a running
  // selection thread finish before the launched programs are killed.
  void TearDown() override {
    hook.Uninstall();
    (void)QTest::qWaitFor([&] { return hook.WaitIdle(0); }, 15000);
    for (auto& app : apps) {
      app->proc->kill();
      app->proc->waitForFinished(5000);
    }
  }

  // Starts the field program and reads its stdout until a whole line arrives. The line "READY x y
  // w h" splits into five parts, and width and height become right and bottom, so "READY 110 130
  // 500 30" gives Rect{110, 130, 610, 160}. It then polls until the top-level window at the
  // field's centre has the given title, meaning the window is mapped and on top. On a malformed
  // line the rectangle stays default and that title wait is what fails.
  FieldApp* LaunchField(const QString& title, const QString& text, int x, int y, const QStringList& extra = {}) {
    auto app = std::make_unique<FieldApp>();
    app->outFile = dir.filePath(title + ".txt");
    app->proc = std::make_unique<QProcess>();
    // Only stderr is forwarded, so stdout stays readable for the READY line.
    app->proc->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app->proc->start(QStringLiteral(QUORVANE_BINARY_DIR "/bin/tests/text_field_app"),
                     QStringList{title, text, QString::number(x), QString::number(y), app->outFile} + extra);
    QByteArray out;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          out += app->proc->readAllStandardOutput();
          return out.contains('\n');
        },
        15000))
        << "the field program did not come up";
    auto parts = QString::fromUtf8(out).trimmed().split(' ');
    if (parts.size() == 5) {
      int fx = parts[1].toInt(), fy = parts[2].toInt();
      app->field = Rect{fx, fy, fx + parts[3].toInt(), fy + parts[4].toInt()};
    }
    Point mid = Center(app->field);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          app->window = desktop->TopLevelAt(mid);
          return desktop->GetTitle(app->window) == title.toStdU16String();
        },
        15000));
    // The app is kept so TearDown kills it; the returned pointer stays valid because the vector
    // holds unique_ptrs.
    apps.push_back(std::move(app));
    return apps.back().get();
  }

  // An xterm running the command, and its window once mapped.
  NativeWindow LaunchTerm(QProcess& term, const QString& geometry, Point probe, const QStringList& command) {
    term.start("xterm", QStringList{"-u8", "-geometry", geometry, "-fa", "", "-e"} + command);
    EXPECT_TRUE(term.waitForStarted(10000));
    NativeWindow win = 0;
    // Polls the probe point until a window of class XTerm sits there; on timeout the failed
    // expectation is recorded and the last window found is returned.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          win = desktop->TopLevelAt(probe);
          return desktop->GetClassName(win) == "XTerm";
        },
        15000));
    return win;
  }

  // Integer midpoint, rounding toward zero.
  static Point Center(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

  // Moves there with motion events and waits for the pointer's shape.
  void Hover(Point p, PointerShape shape = PointerShape::IBeam) {
    // Starting 3 pixels to the left makes the final move real motion even if the pointer already
    // rests on p; waiting for the shape means the program under it has reacted before any button
    // is pressed.
    desktop->MoveMouse({p.x - 3, p.y});
    desktop->MoveMouse(p);
    EXPECT_TRUE(QTest::qWaitFor([&] { return desktop->GetCursorShape() == shape; }, 5000));
  }

  void DragBy(Point from, int dx, int dy) {
    Hover(from);
    // Press, halfway, end, release with no pauses between; DragBy(start, 9, 0) is the nine-pixel
    // case the watch must reject.
    desktop->SendLeftButton(true);
    desktop->MoveMouse({from.x + dx / 2, from.y + dy / 2});
    desktop->MoveMouse({from.x + dx, from.y + dy});
    desktop->SendLeftButton(false);
  }

  void DoubleClick(Point at) {
    Hover(at);
    // Two press-release pairs back to back, with no wait between them.
    for (int i = 0; i < 2; ++i) {
      desktop->SendLeftButton(true);
      desktop->SendLeftButton(false);
    }
  }

  // The text of the next 4027, or nothing once the watch went quiet.
  std::optional<std::u16string> Selected(int quietMs = 1500) {
    // Pops messages for up to quietMs and keeps only a select-text payload, ignoring any other
    // message. When nothing came it also waits for the hook to go idle, so a late thread cannot
    // post into the next call.
    std::optional<std::u16string> text;
    (void)QTest::qWaitFor(
        [&] {
          if (auto m = main.Pop()) {
            if (m->msg == WM_USER_SELECT_TEXT && PeekPayload<WM_USER_SELECT_TEXT>(*m))
              text = *PeekPayload<WM_USER_SELECT_TEXT>(*m);
          }
          return text.has_value();
        },
        quietMs);
    if (!text) (void)QTest::qWaitFor([&] { return hook.WaitIdle(0); }, 15000);
    return text;
  }

  // Presses in order and releases in reverse: {Menu, Q} is Alt down, Q down, Q up, Alt up.
  void SendChord(std::initializer_list<uint32_t> keys) {
    for (uint32_t k : keys) desktop->SendKey(k, true);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) desktop->SendKey(*it, false);
  }

  static inline LinuxDesktop* desktop = nullptr;
  QTemporaryDir dir;
  QueueSink main;
  Host host{main.Handle()};
  // Built without a clock argument, so it uses its own default one.
  SelectionHook hook;
  std::vector<std::unique_ptr<FieldApp>> apps;
};

TEST_F(X11Test, DragOfTenPixelsSelectsNineDoesNotAndClipboardIsUntouched) {
  // The owner program fills the clipboard with a text and a picture; both are read back after the
  // drags to show the watch left them alone.
  FieldApp* owner = LaunchField("owner", "", 1700, 700, {"--own-clipboard"});
  const QByteArray textBefore = RunTool("xclip", {"-o", "-selection", "clipboard"});
  const QByteArray imageBefore = RunTool("xclip", {"-o", "-selection", "clipboard", "-t", "image/png"});
  ASSERT_EQ(textBefore, "user text");
  ASSERT_FALSE(imageBefore.isEmpty());
  (void)owner;

  FieldApp* app = LaunchField("editor", "alpha beta gamma delta", 100, 100);
  ASSERT_TRUE(hook.Install());
  // Eight pixels inside the field's left edge, on its vertical centre, so drags start on the text.
  const Point start{app->field.left + 8, Center(app->field).y};

  DragBy(start, 9, 0);
  EXPECT_FALSE(Selected()) << "9 pixels across are no selection";
  // 5 across and 200 down: under the ten-pixel horizontal threshold however far it goes
  // vertically.
  DragBy({start.x, start.y}, 5, 200);
  EXPECT_FALSE(Selected()) << "a vertical drag is no selection";

  DragBy(start, 60, 0);
  auto text = Selected(10000);
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->empty());
  // The selected text need only be a substring of the field's text, since where a 60-pixel drag
  // ends depends on the font.
  EXPECT_NE(QString("alpha beta gamma delta").indexOf(QString::fromStdU16String(*text)), -1);

  EXPECT_EQ(RunTool("xclip", {"-o", "-selection", "clipboard"}), textBefore);
  EXPECT_EQ(RunTool("xclip", {"-o", "-selection", "clipboard", "-t", "image/png"}), imageBefore);
}

TEST_F(X11Test, DoubleClickSelectsTheWord) {
  FieldApp* app = LaunchField("words", "alpha beta", 100, 300);
  ASSERT_TRUE(hook.Install());
  // 20 pixels in from the left edge falls on the first word.
  DoubleClick({app->field.left + 20, Center(app->field).y});
  auto text = Selected(10000);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, u"alpha");
}

TEST_F(X11Test, CtrlHeldAndPausedWindowsStaySilent) {
  FieldApp* paused = LaunchField("paused", "alpha beta gamma", 100, 100);
  FieldApp* other = LaunchField("other", "delta epsilon zeta", 100, 400);
  ASSERT_TRUE(hook.Install());

  // Ctrl stays held for the whole drag and is released only after the result is checked.
  desktop->SendKey(vk::Control, true);
  DragBy({other->field.left + 8, Center(other->field).y}, 60, 0);
  EXPECT_FALSE(Selected()) << "Ctrl held while selecting";
  desktop->SendKey(vk::Control, false);

  // Pause takes the top-level window, found at the field's centre.
  hook.Pause(desktop->TopLevelAt(Center(paused->field)));
  DragBy({paused->field.left + 8, Center(paused->field).y}, 60, 0);
  EXPECT_FALSE(Selected()) << "a paused window";
  DragBy({other->field.left + 8, Center(other->field).y}, 60, 0);
  auto text = Selected(10000);
  ASSERT_TRUE(text) << "another window still works";
  EXPECT_NE(QString("delta epsilon zeta").indexOf(QString::fromStdU16String(*text)), -1);
}

TEST_F(X11Test, HotkeyCopyOnTheUiThreadLeavesClipboardAlone) {
  LaunchField("owner", "", 1700, 700, {"--own-clipboard"});
  const QByteArray textBefore = RunTool("xclip", {"-o", "-selection", "clipboard"});
  const QByteArray imageBefore = RunTool("xclip", {"-o", "-selection", "clipboard", "-t", "image/png"});
  FieldApp* app = LaunchField("hotkey", "one two three", 100, 300);
  // The drag only selects; Pump gives the program time to settle its selection before the hotkey.
  DragBy({app->field.left + 3, Center(app->field).y}, 200, 0);  // no watch installed: just select
  Pump(200);
  // Alt+Q is registered on the main sink, so the chord arrives there as WM_HOTKEY.
  ASSERT_TRUE(desktop->Register(main.Handle(), HOTKEY_TEXT, vk::Q, MOD_ALT));
  SendChord({vk::Menu, vk::Q});
  auto m = main.WaitFor(WM_HOTKEY, std::chrono::seconds(10));
  ASSERT_TRUE(m);
  // What the main window does with it, on its own thread.
  ReleaseHotkeyKeys(vk::Q, MOD_ALT);
  std::u16string text = CopySelectedText(main.Handle());
  desktop->Unregister(HOTKEY_TEXT);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(QString("one two three").indexOf(QString::fromStdU16String(text)), -1);
  // Both clipboard formats must read back unchanged after the copy.
  EXPECT_EQ(RunTool("xclip", {"-o", "-selection", "clipboard"}), textBefore);
  EXPECT_EQ(RunTool("xclip", {"-o", "-selection", "clipboard", "-t", "image/png"}), imageBefore);
}

TEST_F(X11Test, KeystrokeCopyRestoresEveryClipboardFormat) {
  LaunchField("owner", "", 1700, 700, {"--own-clipboard"});
  const QByteArray textBefore = RunTool("xclip", {"-o", "-selection", "clipboard"});
  const QByteArray imageBefore = RunTool("xclip", {"-o", "-selection", "clipboard", "-t", "image/png"});
  ASSERT_FALSE(imageBefore.isEmpty());

  FieldApp* app = LaunchField("source", "copy me please", 100, 500);
  desktop->Activate(app->window);
  SendChord({vk::Control, 'A'});  // select all without touching PRIMARY's time
  Pump(200);
  // A selection time in the future: PRIMARY counts as stale, so the
  // keystroke path runs.
  std::u16string copied;
  // The copy runs on a separate thread while qWaitFor keeps processing events on this one, and the
  // result is read only after that thread has finished.
  QThread* worker = QThread::create([&] { copied = CopySelectedText(0, desktop->SelectionOwnerTime() + 100000); });
  worker->start();
  (void)QTest::qWaitFor([&] { return worker->isFinished(); }, 15000);
  delete worker;
  EXPECT_EQ(copied, u"copy me please");
  EXPECT_EQ(RunTool("xclip", {"-o", "-selection", "clipboard"}), textBefore);
  EXPECT_EQ(RunTool("xclip", {"-o", "-selection", "clipboard", "-t", "image/png"}), imageBefore);
}

TEST_F(X11Test, TerminalIsNeverSentCtrlC) {
  QProcess term;
  // cat keeps the terminal running, so the process state at the end shows whether anything
  // interrupted it.
  term.start("xterm", {"-geometry", "60x8+100+700", "-fa", "", "-e", "cat"});
  ASSERT_TRUE(term.waitForStarted(10000));
  NativeWindow win = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // (160, 740) lies inside the window placed at +100+700.
        win = desktop->TopLevelAt({160, 740});
        return desktop->GetClassName(win) == "XTerm";
      },
      15000));
  ASSERT_TRUE(desktop->Activate(win));
  // The active terminal must count as excluded before the copy below is expected to come back
  // empty.
  ASSERT_TRUE(IsExcludedWindow());

  // Nothing fresh on PRIMARY: the copy would need Ctrl+C, which a terminal never gets.
  std::u16string copied = u"x";
  QThread* worker = QThread::create([&] { copied = CopySelectedText(0, desktop->SelectionOwnerTime() + 100000); });
  worker->start();
  (void)QTest::qWaitFor([&] { return worker->isFinished(); }, 15000);
  delete worker;
  EXPECT_EQ(copied, u"");

  // A selection made in the terminal is read from PRIMARY.
  ASSERT_TRUE(hook.Install());
  // Letters are sent as their uppercase character codes and the space as vk::Space, then Return,
  // so "hello world" appears on the terminal's first line.
  for (char c : std::string("hello world")) SendChord({c == ' ' ? vk::Space : static_cast<uint32_t>(std::toupper(c))});
  SendChord({vk::Return});
  Pump(300);
  Rect r = desktop->GetRect(win);
  // Near the window's top-left corner, on the first typed word.
  DoubleClick({r.left + 8, r.top + 6});
  auto text = Selected(10000);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, u"hello");

  Pump(300);
  // A running cat means no interrupt reached it.
  EXPECT_EQ(term.state(), QProcess::Running) << "cat was interrupted";
  term.kill();
  term.waitForFinished(5000);
}

TEST_F(X11Test, HotkeyFiresWithNumLockAndATakenComboIsRefused) {
  ASSERT_TRUE(desktop->Register(main.Handle(), HOTKEY_TEXT, vk::Q, MOD_ALT));
  SendChord({vk::NumLock});  // NumLock on
  SendChord({vk::Menu, vk::Q});
  auto m = main.WaitFor(WM_HOTKEY, std::chrono::seconds(10));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->wParam, HOTKEY_TEXT);
  // lParam carries the key in the high 16 bits and the modifiers in the low ones, so Alt+Q arrives
  // as (vk::Q << 16) | MOD_ALT.
  EXPECT_EQ(m->lParam, static_cast<LPARAM>((vk::Q << 16) | MOD_ALT));
  SendChord({vk::NumLock});  // off again

  desktop->Unregister(HOTKEY_TEXT);
  SendChord({vk::Menu, vk::Q});
  // After unregistering, the same chord brings no hotkey within 500 ms.
  EXPECT_FALSE(main.WaitFor(WM_HOTKEY, std::chrono::milliseconds(500)));

  // Another client holds Ctrl+Alt+W: our grab fails quietly.
  LinuxDesktop other;
  QueueSink otherSink;
  // A second backend instance acts as the other client and grabs Ctrl+Alt+W first.
  ASSERT_TRUE(other.Register(otherSink.Handle(), 1, 'W', MOD_CONTROL | MOD_ALT));
  EXPECT_FALSE(desktop->Register(main.Handle(), HOTKEY_IMAGE, 'W', MOD_CONTROL | MOD_ALT));
  // A free combination still registers, so the refusal above comes from the other grab.
  EXPECT_TRUE(desktop->Register(main.Handle(), HOTKEY_IMAGE, 'E', MOD_CONTROL | MOD_ALT));
  desktop->Unregister(HOTKEY_IMAGE);
}

TEST_F(X11Test, InsertPastesIntoTheSourceWindow) {
  FieldApp* target = LaunchField("target", "", 100, 100);
  // Launching a second program makes it active, so the paste below also relies on Activate
  // bringing the target back.
  LaunchField("elsewhere", "", 800, 300);  // now the active window
  ASSERT_NE(desktop->GetForegroundWindow(), target->window);
  // The text includes non-ASCII characters so the paste is checked beyond ASCII.
  ASSERT_TRUE(SetClipboardText(u"inserted 文字"));
  ASSERT_TRUE(desktop->Activate(target->window));
  Pump(100);
  SendChord({vk::Control, vk::V});
  // The field program writes its text to the file on each change, so polling Text shows when the
  // paste landed.
  EXPECT_TRUE(QTest::qWaitFor([&] { return target->Text() == QString::fromUtf8("inserted 文字"); }, 15000))
      << target->Text().toStdString();
}

TEST_F(X11Test, TwoMonitorsOnOneScreen) {
  auto monitors = desktop->Monitors();
  // The session must provide two monitors side by side: 0 to 1600 and 1600 to 3200 across, 1200
  // high.
  ASSERT_EQ(monitors.size(), 2u);
  MonitorInfo right = desktop->MonitorNearest({2000, 100});
  EXPECT_EQ(right.full, (Rect{1600, 0, 3200, 1200}));
  // A point beyond every monitor, at x 5000, resolves to the nearest one, the right monitor.
  EXPECT_EQ(desktop->MonitorNearest({5000, 100}).full, right.full);
  EXPECT_EQ(desktop->MonitorNearest({10, 10}).full, (Rect{0, 0, 1600, 1200}));
  EXPECT_EQ(right.dpi, 96);
}

TEST_F(X11Test, HotkeyLeavesAStaleSelectionOfAnotherProgram) {
  QProcess term;
  NativeWindow win = LaunchTerm(term, "60x8+100+700", {160, 740}, {"cat"});
  ASSERT_TRUE(desktop->Activate(win));
  // The typed line appears in the terminal; the double click near its top-left then selects
  // "stale", and the poll waits until that is the selection text.
  for (char c : std::string("stale words")) SendChord({c == ' ' ? vk::Space : static_cast<uint32_t>(std::toupper(c))});
  SendChord({vk::Return});
  Pump(300);
  Rect r = desktop->GetRect(win);
  DoubleClick({r.left + 8, r.top + 6});
  ASSERT_TRUE(QTest::qWaitFor([&] { return desktop->GetSelectionText() == u"stale"; }, 15000));

  // The user moves on to a program with nothing selected and presses the hotkey.
  FieldApp* app = LaunchField("fresh", "", 800, 300);
  ASSERT_TRUE(desktop->Activate(app->window));
  // Activating the fresh program leaves the selection owned by the terminal, so the foreground no
  // longer owns it and the copy must return an empty string.
  EXPECT_FALSE(desktop->SelectionOwnedByForeground());
  EXPECT_EQ(CopySelectedText(main.Handle()), u"") << "the terminal's old selection was taken";

  // In the terminal itself its selection is the one meant.
  ASSERT_TRUE(desktop->Activate(win));
  // Back in the terminal the owner and the foreground match, and the same selection is returned.
  EXPECT_TRUE(desktop->SelectionOwnedByForeground());
  EXPECT_EQ(CopySelectedText(main.Handle()), u"stale");
  term.kill();
  term.waitForFinished(5000);
}

TEST_F(X11Test, InsertIntoATerminalReachesItsProgram) {
  const QString out = dir.filePath("typed.txt");
  QProcess term;
  // Without line editing the program gets the bytes as the terminal takes them.
  NativeWindow win =
      LaunchTerm(term, "60x8+100+700", {160, 740}, {"sh", "-c", "stty -icanon -echo; cat > '" + out + "'"});
  FieldApp* other = LaunchField("elsewhere", "", 800, 300);
  ASSERT_TRUE(desktop->Activate(other->window));
  const std::u16string reply = u"inserted 文字 reply";
  ASSERT_TRUE(SetClipboardText(reply));
  ASSERT_TRUE(desktop->Activate(win));
  Pump(100);
  // The paste goes to the terminal window itself; the test then waits until the file holds exactly
  // the reply.
  SendPaste(win, reply);
  auto typed = [&] {
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return typed() == QString::fromStdU16String(reply); }, 15000))
      << typed().toStdString();
  // A running terminal shows the paste did not end its program.
  EXPECT_EQ(term.state(), QProcess::Running);
  term.kill();
  term.waitForFinished(5000);
}

TEST_F(X11Test, ClipboardOutlivesTheProgramWithAClipboardManager) {
  auto program = std::make_unique<LinuxDesktop>();
  // A fresh backend holds no clipboard yet, so there is nothing to hand over.
  EXPECT_FALSE(program->HandClipboardToManager()) << "nothing held yet";
  ASSERT_TRUE(program->SetText(u"copied reply 文字"));
  {
    // The manager lives only in this block; the backend below is created after it is gone.
    test::TinyClipboardManager manager;
    // The program's event loop ends.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    // The queued quit makes exec return once pending events are handled, and the manager's copy is
    // checked right after.
    QCoreApplication::exec();
    EXPECT_EQ(manager.Saved(), "copied reply 文字");
    program.reset();  // the program is gone
    // With the program destroyed, xclip can only get the text from the manager.
    EXPECT_EQ(RunTool("xclip", {"-o", "-selection", "clipboard"}), QByteArray("copied reply 文字"));
  }
  // Without a manager there is nobody to hand it to, and no wait.
  LinuxDesktop alone;
  ASSERT_TRUE(alone.SetText(u"x"));
  // With no manager running the hand-off reports false.
  EXPECT_FALSE(alone.HandClipboardToManager());
}

}  // namespace
}  // namespace qv
