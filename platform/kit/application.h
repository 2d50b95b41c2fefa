#pragma once
// The program's QApplication, set up for the kit: the kit scales by its own
// DPI rule, so Qt's automatic scaling is off.
#include <memory>

class QApplication;

namespace qv::kit {

class Application {
 public:
  Application(int& argc, char** argv);
  ~Application();
  QApplication* qt() const { return app_.get(); }

 private:
  std::unique_ptr<QApplication> app_;
};

}  // namespace qv::kit
