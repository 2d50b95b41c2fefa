// The calendar windows' tests run under Qt's offscreen platform with the
// real skin and the fake desktop, in a private runtime folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/kit/application.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char tmpl[] = "/tmp/qvcalui-XXXXXX";
  if (const char* dir = mkdtemp(tmpl)) setenv("XDG_RUNTIME_DIR", dir, 1);
  testing::InitGoogleTest(&argc, argv);
  qv::kit::Application app(argc, argv);
  const int rc = RUN_ALL_TESTS();
  system((std::string("rm -rf ") + tmpl).c_str());
  return rc;
}
