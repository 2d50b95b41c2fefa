/*
 * Applies a window's dark or light theme to its built controls, driven by a table of rows instead
 * of code. ApplyTestTheme walks every row in order. It keeps the rows for the given layout file,
 * and those with no file, which apply to all layouts. It takes the light value when mode is 1 and
 * the dark one for any other mode. Shadow rows go to the window itself. Other rows name one
 * control, or every control whose name ends in a suffix, and Apply turns the value into the
 * matching setter calls.
 */
#include "tests/platform/kit/layout_test_util.h"

#include <vector>

namespace qv::kit::test {

namespace {
// The kind of property a row sets. Each kind has a case in Apply.
enum class What { Bk, Border, Text, HotBk, Image, ShadowImage, TitleClose, Placeholder };
struct Row {
  const char* file;  // nullptr: every layout
  // Empty for the shadow row, an exact control name, or '*' followed by a name suffix.
  const char* name;
  What what;
  // A colour, a picture description for Image rows, or a folder name for TitleClose.
  const char* dark;
  const char* light;
};

// The theme tables of the windows, as data.
const Row kRows[] = {
    {nullptr, "", What::ShadowImage, "images/dark/shadow.png", "images/light/shadow.png"},
    {nullptr, "close_button", What::TitleClose, "dark", "light"},
    {"main.xml", "background", What::Bk, "#FF1F2838", "#FFFFFFFF"},
    {"main.xml", "background", What::Border, "#FF2E3947", "#FFE2E4E7"},
    {"main.xml", "headimg", What::HotBk, "#FF303948", "#FFF0F2F5"},
    {"main.xml", "calendar", What::Image, "file='images/dark/calendar.png' dest='4,4,28,28'",
     "file='images/light/calendar.png' dest='4,4,28,28'"},
    {"main.xml", "translate", What::Image, "file='images/dark/translate.png' dest='4,4,28,28'",
     "file='images/light/translate.png' dest='4,4,28,28'"},
    {"main.xml", "explan", What::Image, "file='images/dark/question.png' dest='4,4,28,28'",
     "file='images/light/question.png' dest='4,4,28,28'"},
    {"main.xml", "reply", What::Image, "file='images/dark/message.png' dest='4,4,28,28'",
     "file='images/light/message.png' dest='4,4,28,28'"},
    {"main.xml", "settings", What::Image, "file='images/dark/settings.png' dest='4,4,28,28'",
     "file='images/light/settings.png' dest='4,4,28,28'"},
    {"main.xml", "capture", What::Image, "file='images/dark/scissors.png' dest='4,4,28,28'",
     "file='images/light/scissors.png' dest='4,4,28,28'"},
    {"main.xml", "calendar", What::HotBk, "#FF303948", "#FFF0F2F5"},
    {"response.xml", "background", What::Bk, "#FF1F2838", "#FFFFFFFF"},
    {"response.xml", "background", What::Border, "#FF2E3947", "#FFE2E4E7"},
    {"response.xml", "body_view", What::Bk, "#FF303948", "#FFF0F2F5"},
    {"response.xml", "text", What::Bk, "#FF303948", "#FFF0F2F5"},
    {"response.xml", "text", What::Text, "#FFE4E5E7", "#FF1F2838"},
    {"settings.xml", "background", What::Bk, "#FF1F2838", "#FFFFFFFF"},
    {"settings.xml", "background", What::Border, "#FF2E3947", "#FFE2E4E7"},
    {"settings.xml", "body_view", What::Bk, "#FF303948", "#FFF0F2F5"},
    {"settings.xml", "window_title", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"settings.xml", "*_label", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"settings.xml", "text_capture_hotkey", What::Bk, "#FF1F2838", "#FFFFFFFF"},
    {"settings.xml", "text_capture_hotkey", What::Text, "#FFE4E5E7", "#FF1F2838"},
    {"settings.xml", "image_capture_hotkey", What::Bk, "#FF1F2838", "#FFFFFFFF"},
    {"settings.xml", "image_capture_hotkey", What::Text, "#FFE4E5E7", "#FF1F2838"},
    {"settings.xml", "version_label", What::Text, "#FF8A8F97", "#FF8E939B"},
    {"settings.xml", "copyright_label", What::Text, "#FF8A8F97", "#FF8E939B"},
    {"sync_event.xml", "background", What::Bk, "#FF1F2838", "#FFFFFFFF"},
    {"sync_event.xml", "body_view", What::Bk, "#FF1F2838", "#FFFFFFFF"},
    {"sync_event.xml", "event_view", What::Bk, "#FF303948", "#FFF0F2F5"},
    {"sync_event.xml", "background", What::Border, "#FF2E3947", "#FFE2E4E7"},
    {"sync_event.xml", "window_title", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"sync_event.xml", "event_title", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"sync_event.xml", "tips1", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"sync_event.xml", "tips2", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"sync_event.xml", "tips6", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"sync_event.xml", "event_date", What::Text, "#FF8A8F97", "#FF8E939B"},
    {"sync_event.xml", "tips7", What::Text, "#FF8A8F97", "#FF8E939B"},
    {"sync_event.xml", "pre_event", What::Image, "file='images/dark/pre.png' dest='4,4,10,13'",
     "file='images/light/pre.png' dest='4,4,10,13'"},
    {"sync_event.xml", "next_event", What::Image, "file='images/dark/next.png' dest='5,4,11,13'",
     "file='images/light/next.png' dest='5,4,11,13'"},
    {"caldav_edit.xml", "background", What::Bk, "#FF1F2838", "#FFFFFFFF"},
    {"caldav_edit.xml", "background", What::Border, "#FF2E3947", "#FFE2E4E7"},
    {"caldav_edit.xml", "window_title", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"caldav_edit.xml", "sync_label", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"caldav_edit.xml", "account", What::Bk, "#FF303948", "#FFFFFFFF"},
    {"caldav_edit.xml", "account", What::Border, "#FF2E3947", "#FFE2E4E7"},
    {"caldav_edit.xml", "account", What::Text, "#FFE4E5E7", "#FF1F2838"},
    {"caldav_edit.xml", "account", What::Placeholder, "#FF747A83", "#FFA9ADB3"},
    {"caldav_edit.xml", "password", What::Bk, "#FF303948", "#FFFFFFFF"},
    {"caldav_edit.xml", "password", What::Border, "#FF2E3947", "#FFE2E4E7"},
    {"caldav_edit.xml", "password", What::Text, "#FFE4E5E7", "#FF1F2838"},
    {"caldav_edit.xml", "password", What::Placeholder, "#FF747A83", "#FFA9ADB3"},
    {"chat_menu.xml", "background", What::Bk, "#FF1F2838", "#FFFFFFFF"},
    {"chat_menu.xml", "background", What::Border, "#FF2E3947", "#FFE2E4E7"},
    {"chat_menu.xml", "close", What::HotBk, "#FF303948", "#FFF0F2F5"},
    {"welcome.xml", "background", What::Bk, "#FF1F2838", "#FFFFFFFF"},
    {"welcome.xml", "background", What::Border, "#FF2E3947", "#FFE2E4E7"},
    {"welcome.xml", "title", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"welcome.xml", "desc", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"welcome.xml", "step1_desc", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"welcome.xml", "step1_tips5", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"welcome.xml", "step1_tips6", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"welcome.xml", "step1_tips7", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"welcome.xml", "step1_tips8", What::Text, "#FFE4E5E7", "#FF1D2837"},
    {"welcome.xml", "step1_tips1", What::Text, "#FFB6BABF", "#FF969696"},
    {"welcome.xml", "step1_tips2", What::Text, "#FFB6BABF", "#FF969696"},
    {"welcome.xml", "step", What::Text, "#FFB6BABF", "#FF969696"},
    {"welcome.xml", "step1_split1", What::Bk, "#FF2E3947", "#FFE2E4E7"},
    {"welcome.xml", "step1_split2", What::Bk, "#FF2E3947", "#FFE2E4E7"},
    {"welcome.xml", "step1_split3", What::Bk, "#FF2E3947", "#FFE2E4E7"},
    {"outlook_login.xml", "background", What::Bk, "#FF1F2838", "#FFFFFFFF"},
    {"outlook_login.xml", "background", What::Border, "#FF1F2838", "#FFE2E4E7"},
    {"outlook_login.xml", "window_title", What::Text, "#FFE4E5E7", "#FF1D2837"},
};

// Colour kinds use col. Image and TitleClose use v as text.
void Apply(Control* c, What what, const std::string& v) {
  QColor col;
  ParseColor(v, &col);
  switch (what) {
    case What::Bk: c->SetBkColor(col); break;
    case What::Border: c->SetBorderColor(col); break;
    case What::Text: c->SetTextColor(col); break;
    // Pushed gets the same colour as hot, so a pressed control looks like a hovered one.
    case What::HotBk:
      c->SetHotBkColor(col);
      c->SetPushedBkColor(col);
      break;
    case What::Image: c->SetNormalImage(v); break;
    case What::Placeholder:
      // Only Edit and RichEdit take a placeholder colour. Other controls are left unchanged.
      if (auto* e = dynamic_cast<Edit*>(c)) e->SetPlaceholderColor(col);
      if (auto* r = dynamic_cast<RichEdit*>(c)) r->SetPlaceholderColor(col);
      break;
    case What::TitleClose:
      // For example, "dark" gives images/titlebar/dark/close.png, close_hover.png and
      // close_push.png.
      c->SetNormalImage("images/titlebar/" + v + "/close.png");
      c->SetHotImage("images/titlebar/" + v + "/close_hover.png");
      c->SetPushedImage("images/titlebar/" + v + "/close_push.png");
      break;
    // Shadow rows are handled in ApplyTestTheme and never reach this switch.
    case What::ShadowImage: break;
  }
}
}  // namespace

void ApplyTestTheme(WindowImplBase* w, const std::string& file, int mode) {
  for (const Row& r : kRows) {
    if (r.file && file != r.file) continue;
    const std::string v = mode == 1 ? r.light : r.dark;
    // The shadow picture belongs to the window, not to a control.
    if (r.what == What::ShadowImage) {
      w->SetShadowImage(v);
      continue;
    }
    std::string name = r.name;
    // The size check means a lone "*" is looked up as a literal name.
    if (name.size() > 1 && name[0] == '*') {  // every control whose name ends so
      const std::string suffix = name.substr(1);
      for (QWidget* child : w->NativeWidget()->findChildren<QWidget*>()) {
        auto* c = dynamic_cast<Control*>(child);  // controls have no meta-object of their own
        if (!c) continue;
        const std::string& n = c->GetName();
        // The name must be longer than the suffix. So "*_label" matches "version_label" but not a
        // control named "_label" itself.
        if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
          Apply(c, r.what, v);
      }
      continue;
    }
    // A name with no control in this window is skipped silently.
    if (Control* c = w->FindControl(name)) Apply(c, r.what, v);
  }
}

}  // namespace qv::kit::test
