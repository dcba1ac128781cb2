// One QApplication for the skin tests, on Qt's offscreen platform with a fixed locale, created
// before the first test and kept until the process ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <cstdlib>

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
    if (!QApplication::instance()) m_app = new QApplication(argc, argv);
  }

 private:
  QApplication* m_app = nullptr;  // deliberately never deleted: widgets of static tests outlive it otherwise
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SkinQtApp);

}  // namespace
