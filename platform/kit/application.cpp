#include "platform/kit/application.h"

#include <QApplication>
#include <cstdlib>

namespace qv::kit {

Application::Application(int& argc, char** argv) {
  // Sizes are scaled by S(n) from the monitor's DPI and positions are device
  // pixels; Qt must not scale again, whatever its variables ask (a global
  // factor of 2 would double every size and every position).
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR"}) unsetenv(name);
  app_ = std::make_unique<QApplication>(argc, argv);
  app_->setQuitOnLastWindowClosed(false);  // the program lives in the tray
}

Application::~Application() = default;

}  // namespace qv::kit
