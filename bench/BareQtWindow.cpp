// A window with one button and nothing else: the floor against which the wizard's start is
// measured, started the same way (same session, same platform plugin, accessibility on).
#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare"));
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QPushButton(QStringLiteral("Bare"), &window));
  window.resize(750, 554);
  window.show();
  return QApplication::exec();
}
