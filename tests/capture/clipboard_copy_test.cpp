// Copying the selection against the fake desktop: PRIMARY first, the
// keystroke fallback with its clipboard restore, and the window rules.
#include "capture/clipboard_copy.h"

#include <gtest/gtest.h>

#include "platform/desktop/vk.h"
#include "platform/fake/fake_desktop.h"

namespace qv {
namespace {

// Installs the desktop used for these tests, then adds an 800×600 gedit window and brings it to
// the foreground.
class CopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Install();
    editor = fake.AddWindow({"Gedit", "gedit", u"notes", {0, 0, 800, 600}});
    fake.SetForeground(editor);
  }
  // Window records come back by value, so a new selection takes effect only when it is written
  // back through UpdateWindow.
  void SelectInEditor(std::u16string text) {
    FakeWindow w = fake.Window(editor);
    w.selection = std::move(text);
    fake.UpdateWindow(editor, w);
  }
  FakeDesktop fake;
  NativeWindow editor = 0;
  // The user's clipboard holds two formats; the PNG bytes carry an explicit length of 6 so the
  // embedded NUL is kept, and restore checks compare both formats.
  const ClipboardContent user{{{"text/plain", "user text"}, {"image/png", std::string("\x89PNG\0\1", 6)}}};
};

TEST(TrimTest, WhiteSpaceSet) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"  word\r\n", u"word"},
      {u"\t\v\f\u0085\u00A0\u1680word\u2000\u200A\u2028\u2029\u202F\u205F\u3000", u"word"},
      {u"two  words", u"two  words"},
      {u" \n\u3000 ", u""},
      {u"\u200Bzero-width stays\u200B", u"\u200Bzero-width stays\u200B"},
  };
  // These cases trim Unicode spaces and line separators from both ends, keep inner runs of spaces,
  // and leave the zero-width space U+200B in place.
  for (const auto& c : cases) EXPECT_EQ(TrimSelectionText(c.in), c.out);
}

TEST_F(CopyTest, HotkeyCopyReadsSelectionWithoutTouchingClipboard) {
  fake.SetClipboardContent(user);
  const uint64_t changes = fake.ClipboardChangeCount();
  fake.SetSelection(u"\n selected ", 1);  // however old
  // A selection stamped 1 is still taken when the gesture time is 0.
  EXPECT_EQ(CopySelectedText(0), u"selected");
  // An unchanged change count shows the clipboard was never written.
  EXPECT_EQ(fake.ClipboardChangeCount(), changes);
  EXPECT_TRUE(fake.SentKeys().empty());
}

TEST_F(CopyTest, FallbackReleasesHeldAltThenTypesCtrlCAndRestoresEveryFormat) {
  fake.SetClipboardContent(user);
  fake.HoldKey(vk::Menu, true);  // still held from Alt+Q
  SelectInEditor(u" copied text\n");
  EXPECT_EQ(CopySelectedText(0), u"copied text");
  // Alt is released before Ctrl+C, so the window never sees Alt held together with the copy chord.
  std::vector<std::pair<uint32_t, bool>> expected = {
      {vk::Menu, false}, {vk::Control, true}, {vk::C, true}, {vk::C, false}, {vk::Control, false}};
  EXPECT_EQ(fake.SentKeys(), expected);
  // Both formats are back on the clipboard after the keystroke copy.
  EXPECT_EQ(fake.ClipboardNow(), user);
}

TEST_F(CopyTest, NothingCopiedLeavesClipboardAlone) {
  fake.SetClipboardContent(user);
  EXPECT_EQ(CopySelectedText(0), u"");
  EXPECT_EQ(fake.ClipboardNow(), user);
  // With nothing copied, no Restore call is logged.
  for (const auto& c : fake.Calls()) EXPECT_NE(c, "Restore");
}

TEST_F(CopyTest, CtrlHeldCopiesNothing) {
  fake.SetClipboardContent(user);
  fake.SetSelection(u"selected", 1);
  // While Ctrl is held, neither the selection nor the keystroke is used.
  fake.HoldKey(vk::Control, true);
  EXPECT_EQ(CopySelectedText(0), u"");
  EXPECT_TRUE(fake.SentKeys().empty());
  EXPECT_EQ(fake.ClipboardNow(), user);
}

TEST_F(CopyTest, OldSelectionIsNotTakenForANewGesture) {
  // The selection stamped 1000 is older than the gesture at 2000, so the copy falls back to the
  // editor's own text; "newer" at 3000 is then taken.
  fake.SetSelection(u"old", 1000);
  SelectInEditor(u"new");
  EXPECT_EQ(CopySelectedText(0, 2000), u"new");
  fake.SetSelection(u"newer", 3000);
  EXPECT_EQ(CopySelectedText(0, 2000), u"newer");
  // The server clock wraps around; 5 ms after the wrap is still newer.
  fake.SetSelection(u"wrapped", 5);
  // Counting modulo 2^32 from 0xFFFFFFF0, 16 ms reach the wrap and 5 more give 5, so the selection
  // is 21 ms newer.
  EXPECT_EQ(CopySelectedText(0, 0xFFFFFFF0u), u"wrapped");
}

TEST_F(CopyTest, HotkeyLeavesAnotherProgramsSelection) {
  NativeWindow term = fake.AddWindow({"XTerm", "xterm", u"bash", {}});
  fake.SetForeground(term);
  fake.SetSelection(u"old terminal words", 1);
  // The selection was made while the terminal was in front; with the editor in front and nothing
  // selected there, it is not taken, and the editor gets one Ctrl+C.
  fake.SetForeground(editor);  // nothing selected here
  EXPECT_EQ(CopySelectedText(0), u"");
  EXPECT_EQ(fake.Window(editor).interrupts, 1) << "the editor is asked with Ctrl+C instead";
  SelectInEditor(u"editor words");
  EXPECT_EQ(CopySelectedText(0), u"editor words");
}

TEST(PasteChordTest, TerminalsPasteTheirOwnWay) {
  struct Case {
    const char *cls, *instance;
    std::u16string title;
    PasteChord chord;
  } cases[] = {
      {"Gedit", "gedit", u"notes", PasteChord::CtrlV},
      {"Gnome-terminal", "gnome-terminal-server", u"bash", PasteChord::CtrlShiftV},
      {"kitty", "kitty", u"", PasteChord::CtrlShiftV},
      {"XTerm", "xterm", u"cat", PasteChord::ShiftInsertPrimary},
      {"URxvt", "urxvt", u"", PasteChord::ShiftInsertPrimary},
      {"Whatever", "whatever", u"MINGW64:/c/Users", PasteChord::ShiftInsertPrimary},
  };
  // The MINGW64 title alone gives Shift+Insert from PRIMARY, even for an unknown class.
  for (const auto& c : cases) EXPECT_EQ(PasteChordFor(c.cls, c.instance, c.title), c.chord) << c.cls;
}

TEST_F(CopyTest, TerminalPasteTakesPrimaryThenShiftInsert) {
  NativeWindow term = fake.AddWindow({"XTerm", "xterm", u"cat", {}});
  // The reply is placed in PRIMARY, then Shift+Insert is sent with Shift pressed around Insert.
  SendPaste(term, u"reply");
  EXPECT_EQ(fake.GetSelectionText(), u"reply");
  std::vector<std::pair<uint32_t, bool>> expected = {
      {vk::Shift, true}, {vk::Insert, true}, {vk::Insert, false}, {vk::Shift, false}};
  EXPECT_EQ(fake.SentKeys(), expected);
}

TEST_F(CopyTest, TerminalNeverGetsTheKeystroke) {
  NativeWindow term = fake.AddWindow({"XTerm", "xterm", u"cat", {}});
  fake.SetForeground(term);
  FakeWindow w = fake.Window(term);
  w.selection = u"x";
  fake.UpdateWindow(term, w);
  // A foreground terminal with a selection in its window gets no Ctrl+C, so its interrupt count
  // stays 0.
  EXPECT_EQ(CopySelectedText(0, 100), u"");
  EXPECT_EQ(fake.Window(term).interrupts, 0);
  EXPECT_TRUE(IsExcludedWindow());
}

// A desktop that cannot synthesise keys (no XTEST) gets no keystroke: the
// selection is still read, the clipboard is left alone.
TEST_F(CopyTest, WithoutKeySynthesisOnlyTheSelectionIsRead) {
  fake.Install({true, true, false});
  fake.SetClipboardContent(user);
  SelectInEditor(u"copied text");
  // The editor's text is reachable only by keystroke, so it gives nothing; PRIMARY is still read
  // below.
  EXPECT_EQ(CopySelectedText(0), u"");
  EXPECT_TRUE(fake.SentKeys().empty());
  EXPECT_EQ(fake.ClipboardNow(), user);
  fake.SetSelection(u"selected", 1);
  EXPECT_EQ(CopySelectedText(0), u"selected");
}

TEST(WindowRulesTest, TerminalNames) {
  struct Case {
    std::string cls, instance;
    std::u16string title;
    bool terminal;
  } cases[] = {
      {"XTerm", "xterm", u"bash", true},
      {"Gnome-terminal", "gnome-terminal-server", u"~", true},
      {"konsole", "konsole", u"", true},
      {"Alacritty", "Alacritty", u"", true},
      {"mintty", "", u"", true},
      {"Mintty", "", u"", true},
      {"Code", "code", u"MINGW64:/c/src", true},
      {"Code", "code", u"mingw64", false},
      {"Gedit", "gedit", u"st", false},
      {"firefox", "Navigator", u"Terminal docs", false},
  };
  // Both spellings of mintty count, and a title starting with "MINGW64:" counts while a bare
  // "mingw64" does not; the titles "st" and "Terminal docs" do not make a window a terminal.
  for (const auto& c : cases)
    EXPECT_EQ(IsTerminalName(c.cls, c.instance, c.title), c.terminal) << c.cls << " " << c.instance;
}

TEST_F(CopyTest, ForcedCopyWindows) {
  struct Case {
    std::string cls;
    std::u16string title;
    bool resizable;
    bool forced;
  } cases[] = {
      {"TXGuiFoundation", u"QQ", true, true},    // chat window
      {"TXGuiFoundation", u"QQ", false, false},  // fixed-size main window
      {"Feishu", u"飞书", false, true},         {"Feishu", u"飞书 - chat", true, false},
      {"Gedit", u"notes", true, false},
  };
  for (const auto& c : cases) {
    // Each case adds a new window and brings it to the foreground, since IsForcedCopyWindow takes
    // no window argument.
    NativeWindow w = fake.AddWindow({c.cls, "", c.title, {}});
    FakeWindow data = fake.Window(w);
    data.resizable = c.resizable;
    fake.UpdateWindow(w, data);
    fake.SetForeground(w);
    EXPECT_EQ(IsForcedCopyWindow(), c.forced) << c.cls;
  }
}

TEST(HotkeyTextTest, NamesAsShown) {
  struct Case {
    uint32_t vkey, mods;
    std::string text;
  } cases[] = {
      {vk::Q, MOD_ALT, "Alt +Q"},
      {vk::Q, MOD_ALT | MOD_CONTROL, "Ctrl +Alt +Q"},
      {0x71, MOD_SHIFT | MOD_CONTROL, "Ctrl +Shift +F2"},
      {vk::Prior, MOD_ALT, "Alt +Page Up"},
      {vk::Numpad0 + 5, 0, "Num 5"},
      {vk::Space, MOD_CONTROL, "Ctrl +Space"},
      {0xBC, MOD_ALT, "Alt +,"},
  };
  // Modifiers come in the order Ctrl, Shift, Alt, each followed by " +", and the raw key codes are
  // checked against their expected names.
  for (const auto& c : cases) EXPECT_EQ(GetHotkeyText(c.vkey, c.mods), c.text);
}

}  // namespace
}  // namespace qv
