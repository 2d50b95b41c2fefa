#include "platform/kit/application.h"

#include <QApplication>
#include <cstdlib>

namespace qv::kit {

Application::Application(int& argc, char** argv) {
  // Sizes are scaled by S(n) from the monitor's DPI; Qt must not scale again.
  setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 0);
  app_ = std::make_unique<QApplication>(argc, argv);
  app_->setQuitOnLastWindowClosed(false);  // the program lives in the tray
}

Application::~Application() = default;

}  // namespace qv::kit
