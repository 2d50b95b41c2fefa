// The windows' tests run under Qt's offscreen platform with the real skin
// and the fake desktop.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/kit/application.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  qv::kit::Application app(argc, argv);
  return RUN_ALL_TESTS();
}
