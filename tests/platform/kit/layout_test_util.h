#pragma once
// A window that shows one layout, and the look the themes give the layouts
// (the colours each window's own code applies), for building every layout
// and writing screenshots in both themes.
#include <string>

#include "platform/kit/window_impl_base.h"

namespace qv::kit::test {

class LayoutWnd : public WindowImplBase {
 public:
  explicit LayoutWnd(std::string file) : file_(std::move(file)) {}
  std::string GetWindowClassName() const override { return "Test:" + file_; }
  std::string GetSkinFile() const override { return file_; }

 private:
  std::string file_;
};

// Applies the dark (0) or light (1) look to a window built from `file`.
void ApplyTestTheme(WindowImplBase* w, const std::string& file, int mode);

}  // namespace qv::kit::test
