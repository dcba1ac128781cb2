// One QApplication for the skin tests, on Qt's offscreen platform with a fixed locale, created
// before the first test and kept until the process ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <cstdlib>
#include <memory>

namespace {

class SkinQtApp : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("LC_ALL", "C.UTF-8", 1);
    QLocale::setDefault(QLocale::c());
    static int argc = 1;
    static char name[] = "test_skin";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) m_app = std::make_unique<QApplication>(argc, argv);
  }
  // Every widget of a test lives inside the test, so the application can go before the process ends.
  void TearDown() override { m_app.reset(); }

 private:
  std::unique_ptr<QApplication> m_app;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SkinQtApp);

}  // namespace
