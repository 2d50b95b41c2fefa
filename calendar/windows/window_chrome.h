#pragma once
// The themed pieces every calendar window shares: the shadow picture and the
// title bar's close button.
#include <string>

#include "platform/kit/window_impl_base.h"

namespace qv::cal {

inline void ApplyWindowChrome(kit::WindowImplBase& window, bool light) {
  const std::string theme = light ? "light" : "dark";
  window.SetShadowImage("images/" + theme + "/shadow.png");
  if (kit::Control* close = window.FindControl("close_button")) {
    const std::string dir = "images/titlebar/" + theme + "/";
    close->SetNormalImage(dir + "close.png");
    close->SetHotImage(dir + "close_hover.png");
    close->SetPushedImage(dir + "close_push.png");
  }
}

}  // namespace qv::cal
