#pragma once
// Copying the user's selection and the clipboard text helpers.
//
// On X11 the selection is read from PRIMARY, which leaves the user's
// clipboard untouched; only when no fresh PRIMARY text exists is Ctrl+C typed
// into the foreground program, never into a terminal, and the clipboard's
// every format is put back afterwards.
#include <cstdint>
#include <string>

#include "platform/core/messages.h"
#include "platform/desktop/desktop_types.h"

namespace qv {

// Waits of the copy protocol.
constexpr int kCopySettleMs = 100;          // before reading, so the program finishes selecting
constexpr int kCopyKeystrokeWaitMs = 400;   // upper bound for the clipboard owner to change
constexpr int kSelectionOwnerWaitMs = 400;  // upper bound for the program to publish its selection

std::u16string GetClipboardText(WindowHandle owner);
bool SetClipboardText(const std::u16string& text);

// No gesture (hotkey, ball click): the selection is taken, however old,
// when the foreground program holds it.
constexpr uint32_t kAnySelectionTime = 0;

// The selected text of the foreground program, trimmed; empty when nothing
// could be copied. `since` is the server time of the gesture that made the
// selection: an older PRIMARY selection is not taken for it.
std::u16string CopySelectedText(WindowHandle owner, uint32_t since = kAnySelectionTime);

// True when the selection's owner took it at or after `since` (a gesture's
// server time): the program has published the selection for the gesture.
bool SelectionPublishedSince(uint32_t since);

// Foreground window where Ctrl+C must not be typed (terminals).
bool IsExcludedWindow();
// Foreground window that is copied even without a text cursor.
bool IsForcedCopyWindow();

// The rules by name, for tests and for callers that already hold the names.
bool IsTerminalName(const std::string& cls, const std::string& instance, const std::u16string& title);

// The keystroke that pastes CLIPBOARD in a program: Ctrl+V, in terminals
// Ctrl+Shift+V, and Shift+Insert in the terminals where that pastes
// PRIMARY (which then gets the text too).
enum class PasteChord { CtrlV, CtrlShiftV, ShiftInsertPrimary };
PasteChord PasteChordFor(const std::string& cls, const std::string& instance, const std::u16string& title);
// Types the paste chord for the window, which has the keyboard focus; the
// text is on CLIPBOARD already.
void SendPaste(NativeWindow target, const std::u16string& text);

// Trims the white-space set of the copy at both ends.
std::u16string TrimSelectionText(std::u16string_view text);

// Key-up events for a hotkey's key and its modifiers (Alt, Ctrl, Shift in
// that order), so the keys the user still holds do not join a coming Ctrl+C.
void ReleaseHotkeyKeys(uint32_t vkey, uint32_t modifiers);

}  // namespace qv
