/*
 * Gives skinned dialogs their life cycle, control factories, key routing and dragging. DoModal and
 * OpenModeless call OnInitDialog before showing, so a derived class creates, fills and places its
 * controls there; an ending goes through done, which calls OnDestroy last. Key presses arrive
 * through event or, for child widgets, through eventFilter, and both hand them to HandleKey, which
 * asks PreTranslateKey first. Painting goes to OnEraseBackground, which derived classes replace to
 * draw their images.
 */
#include "ui/dialogs/CSkinDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "common/StringTable.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/SkinColors.h"
#include "ui/skin/SkinIds.h"

namespace cobaltix {
namespace {

const char* const kIdProperty = "cobaltixControlId";
const QColor kBodyColour{QRgb(skin::kClrBody)};

}  // namespace

CSkinDialog::CSkinDialog(const CSkinContext& context, QWidget* parent) : QDialog(parent), m_context(context) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setModal(true);
  setAutoFillBackground(false);
}

int CSkinDialog::DoModal() {
  OnInitDialog();
  return exec();
}

void CSkinDialog::OpenModeless() {
  OnInitDialog();
  // exec clears the result itself but show does not, so a code from an earlier showing is removed
  // here.
  setResult(0);
  show();
}

QWidget* CSkinDialog::Control(int id) const {
  for (QWidget* child : findChildren<QWidget*>()) {
    // Ids must not be zero: a child without the property reads as 0 and would match.
    if (child->property(kIdProperty).toInt() == id) return child;
  }
  return nullptr;
}

void CSkinDialog::SetControlId(QWidget* widget, int id) {
  widget->setProperty(kIdProperty, id);
  widget->setObjectName(QStringLiteral("control%1").arg(id));
}

void CSkinDialog::OnInitDialog() {
  setWindowTitle(QString::fromStdString(GetLocalString(m_context.Language(), kTitleStringId)));
  if (!m_context.Icon().isNull()) setWindowIcon(m_context.Icon());
}

void CSkinDialog::EndDialog(int code) { done(code); }

void CSkinDialog::done(int code) {
  // Newer Qt versions close the window from done(); that close must not count as a user's request.
  m_bEnding = true;
  QDialog::done(code);
  m_bEnding = false;
  // Comes after the window is hidden, so the images are not released while the dialog is still on
  // the screen. A modal caller gets its code only after this has run.
  OnDestroy();
}

void CSkinDialog::SizeAndCentre(int width, int height) {
  setFixedSize(width, height);
  QRect area;
  QWidget* owner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
  if (owner != nullptr && owner->isVisible()) {
    area = owner->frameGeometry();
  } else {
    // No owner on the screen (a start-up message before the wizard is shown): the centre
    // of the screen the user is looking at, the one with the pointer.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) area = screen->availableGeometry();
  }
  // In an area of 1920 x 1080 at 0, 0 the centre is 959, 539, so a 581 x 343 window goes to 669,
  // 368. With neither owner nor screen the window is not moved.
  if (area.isValid()) move(area.center() - QPoint(width / 2, height / 2));
}

void CSkinDialog::MoveControl(QWidget* widget, int x, int y) {
  if (widget) widget->move(x, y);
}

QLabel* CSkinDialog::CreateTitle() {
  auto* title = new QLabel(this);
  SetControlId(title, kIdcTitle);
  title->setAttribute(Qt::WA_TranslucentBackground);
  title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  QPalette pal = title->palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  title->setPalette(pal);
  title->setTextFormat(Qt::PlainText);
  title->resize(400, 34);
  return title;
}

void CSkinDialog::PlaceTitle(QLabel* title, int x) {
  title->setText(QString::fromStdString(GetLocalString(m_context.Language(), kTitleStringId)));
  title->setFont(m_context.TitleFont());
  // The 34-pixel title lands at y 21 in the 77-pixel band.
  MoveControl(title, x, (kHeaderHeight - title->height()) / 2);
}

QLabel* CSkinDialog::CreateBodyStatic(int id) {
  auto* label = new QLabel(this);
  SetControlId(label, id);
  label->setAutoFillBackground(true);
  label->setTextFormat(Qt::PlainText);
  QPalette pal = label->palette();
  pal.setColor(QPalette::Window, kBodyColour);
  pal.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(pal);
  return label;
}

QAbstractButton* CSkinDialog::CreatePushButton(int id) {
  auto* button = new skin::CImageButton(this);
  SetControlId(button, id);
  button->SetKind(skin::CImageButton::Kind::Push);
  return button;
}

QAbstractButton* CSkinDialog::CreateCloseButton() {
  auto* button = new skin::CImageButton(this);
  SetControlId(button, kIdcClose);
  button->SetKind(skin::CImageButton::Kind::Header, skin::kImgCloseButton);
  return button;
}

void CSkinDialog::PlaceCloseButton(QAbstractButton* button) {
  // A picture only: its name for assistive technology comes in the dialog's language.
  button->setAccessibleName(m_context.GetString(kStrNameClose));
  // One margin serves the top and the right: a 36-pixel button gets 20 pixels on both. The dialog
  // must have its final width by now, so SizeAndCentre comes first.
  const int a = (kHeaderHeight - button->height()) / 2;
  MoveControl(button, width() - button->width() - a, a);
}

void CSkinDialog::OnEraseBackground(QPainter& painter) {
  painter.fillRect(rect(), kBodyColour);
  painter.fillRect(0, 0, width(), kHeaderHeight, Qt::black);
}

bool CSkinDialog::PreTranslateKey(QKeyEvent*) { return false; }

// Returns true when the key is used up and must go no further. The order matters: the derived
// class can override even F1 and Alt+F4, and a false result lets the focused control have the key.
bool CSkinDialog::HandleKey(QKeyEvent* event) {
  if (PreTranslateKey(event)) return true;
  const int key = event->key();
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (key == Qt::Key_F1) return true;  // no help
  if (key == Qt::Key_F4 && mods == Qt::AltModifier) {
    OnClose();
    return true;
  }
  // Enter and Escape act on the dialog only when pressed plain; with Shift, Ctrl or Alt they go on
  // to the control.
  if (mods != Qt::NoModifier) return false;
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // A focused push button takes Enter itself, so the keyboard presses what it shows;
    // elsewhere (the check box, the licence text) Enter stays the dialog's OK.
    auto* focused = qobject_cast<skin::CImageButton*>(focusWidget());
    if (focused != nullptr && focused->isEnabled() && focused->isVisible()) {
      focused->click();
      return true;
    }
    // The OK command goes to the default button (control 1); a disabled one takes no command.
    QWidget* ok = Control(kIdOk);
    // A dialog that has no control 1 still runs OnOK.
    if (ok == nullptr || ok->isEnabled()) OnOK();
    return true;
  }
  if (key == Qt::Key_Escape) {
    OnCancel();
    return true;
  }
  return false;
}

bool CSkinDialog::event(QEvent* event) {
  // Serves keys sent to the dialog itself. A key that a child ignores also climbs up to here, so
  // HandleKey and PreTranslateKey can see the same press twice.
  if (event->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent*>(event))) return true;
  if (event->type() == QEvent::ChildAdded || event->type() == QEvent::Polish) WatchChildren();
  return QDialog::event(event);
}

// Puts the dialog's filter on every descendant widget, not just direct children. A grandchild is
// announced to its own parent only, so the pass at Polish picks up those added before the first
// showing. Removing the filter first keeps one registration however often this runs.
void CSkinDialog::WatchChildren() {
  for (QWidget* child : findChildren<QWidget*>()) {
    child->removeEventFilter(this);
    child->installEventFilter(this);
  }
}

bool CSkinDialog::eventFilter(QObject* watched, QEvent* event) {
  // Like a message loop's pre-translation: the dialog sees keys before the focused control.
  if (event->type() == QEvent::KeyPress && watched != this && isAncestorOf(qobject_cast<QWidget*>(watched))) {
    if (HandleKey(static_cast<QKeyEvent*>(event))) return true;
  }
  return QDialog::eventFilter(watched, event);
}

void CSkinDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  OnEraseBackground(painter);
}

void CSkinDialog::closeEvent(QCloseEvent* event) {
  // A user's close is turned into OnClose, and if that leaves the dialog open the event is
  // refused. A close made by done, or of a hidden window, is accepted at once.
  if (isVisible() && !m_bEnding) {
    OnClose();
    if (isVisible()) {
      event->ignore();
      return;
    }
  }
  event->accept();
}

void CSkinDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && IsCaptionPoint(event->position().toPoint())) {
    // Let the window system move the window where it can; drag by hand elsewhere.
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    m_bDragging = true;
    // Keeps the grabbed point under the pointer: a press at 500, 300 on a window at 400, 250
    // stores 100, 50, and a move to 520, 310 puts the window at 420, 260.
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    return;
  }
  QDialog::mousePressEvent(event);
}

void CSkinDialog::mouseMoveEvent(QMouseEvent* event) {
  // Testing the held button too keeps the window from following the pointer if the release never
  // arrived.
  if (m_bDragging && (event->buttons() & Qt::LeftButton)) {
    move(event->globalPosition().toPoint() - m_dragOffset);
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void CSkinDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (m_bDragging && event->button() == Qt::LeftButton) {
    m_bDragging = false;
    return;
  }
  QDialog::mouseReleaseEvent(event);
}

}  // namespace cobaltix
