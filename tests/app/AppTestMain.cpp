// One QApplication for the in-process tests, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>

#include "app/DialogPlacement.h"
#include "app/Shell.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The settings the tests write stay in a folder of their own.
  char config[] = "/tmp/tarnwick-app-tests-XXXXXX";
  if (mkdtemp(config) != nullptr) setenv("XDG_CONFIG_HOME", config, 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tarnwick-app-tests"));
  tarnwick::app::InitResources();
  tarnwick::app::CentreDialogsOverParents(application);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(config, ec);
  return result;
}
