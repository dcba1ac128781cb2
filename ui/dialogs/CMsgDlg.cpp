/*
 * Runs a skinned message box from a text and a style word that are stored before each showing.
 * Prepare sets them, then DoModal calls OnInitDialog, which fills and places the controls, and
 * runs until a button, key or close request reaches EndDialog with a code. The same style word is
 * read again at the end, because the button kind decides which code OK, Cancel and close give.
 * Widgets are built once and reused; images are loaded for each showing and freed in OnDestroy.
 */
#include "ui/dialogs/CMsgDlg.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

#include "common/StringTable.h"

namespace cobaltix {

CMsgDlg::CMsgDlg(const CSkinContext& context, QWidget* parent) : CSkinDialog(context, parent) {}

int CMsgDlg::IconImageOfStyle(unsigned style) {
  // The mask drops the button bits: 0x14, an error with Yes and No, gives 0x10. A style without a
  // known icon value falls to the caution image.
  switch (style & 0xF0) {
    case kIconError:
      return kImageError;
    case kIconInformation:
      return kImageInformation;
    default:
      return kImageCaution;
  }
}

unsigned CMsgDlg::SoundOfStyle(unsigned style) {
  switch (style & 0xF0) {
    case kIconError:
      return kSoundError;
    case kIconInformation:
      return kSoundInformation;
    default:
      return kSoundExclamation;
  }
}

void CMsgDlg::Prepare(const QString& text, unsigned style) {
  m_strText = text;
  m_dwStyle = style;
  // The same object can be shown again, and an Escape from the last showing must not turn this
  // one's OK into Cancel.
  m_bEscape = false;
}

int CMsgDlg::ShowMessage(int stringId, unsigned style) {
  Prepare(m_context.GetString(stringId), style);
  return DoModal();
}

int CMsgDlg::ShowText(const QString& text) {
  Prepare(text, kIconInformation | kButtonsOk);
  return DoModal();
}

void CMsgDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  if (m_title == nullptr) {
    // Built once; each showing sets them up again as a fresh dialog would be.
    m_title = CreateTitle();
    m_message = CreateBodyStatic(kIdcMessage);
    m_message->hide();
    m_close = CreateCloseButton();
    m_button1 = CreatePushButton(kIdOk);
    m_button2 = CreatePushButton(kIdCancel);
    // Bypasses OnCancel, so the header button gives kIdCancel even where OnCancel would answer No
    // or OK.
    connect(m_close, &QAbstractButton::clicked, this, [this] { EndDialog(kIdCancel); });
    connect(m_button1, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(m_button2, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    setTabOrder(m_button1, m_button2);
    setTabOrder(m_button2, m_close);
  }
  SizeAndCentre(kWidth, kHeight);

  m_message->setText(m_strText);
  // The dialog paints the message itself; assistive technology reads it as the description.
  setAccessibleDescription(m_strText);
  for (QWidget* w :
       {static_cast<QWidget*>(m_button1), static_cast<QWidget*>(m_button2), static_cast<QWidget*>(m_message)})
    w->setFont(m_context.TextFont());

  m_imgBackground.Load(kImageBackground);
  m_imgIcon.Load(IconImageOfStyle(m_dwStyle));
  m_context.Beep(SoundOfStyle(m_dwStyle));

  const unsigned kind = ButtonKind(m_dwStyle);
  m_button1->setText(m_context.GetString(kind == kButtonsYesNo    ? kStrYes
                                         : kind == kButtonsUpdate ? kStrUpdate
                                                                  : kStrOk));
  m_button2->setText(m_context.GetString(kind == kButtonsOk ? kStrOk : kind == kButtonsYesNo ? kStrNo : kStrCancel));

  PlaceCloseButton(m_close);
  const int w = m_button2->width();
  const int h = m_button2->height();
  if (kind == kButtonsOk) {
    // Centres the single button with its bottom edge at y 318: a 123 x 52 button goes to 229, 266.
    MoveControl(m_button2, (kWidth - w) / 2, 318 - h);
    // Disabled as well as hidden, because HandleKey sends Enter to OnOK unless control 1 is
    // disabled.
    m_button1->setEnabled(false);
    m_button1->hide();
  } else {
    // 556 is kWidth less the 25-pixel gap, so the pair is centred: 123-pixel buttons start at x
    // 155 and 303, which leaves 155 pixels on the right.
    const int x1 = (556 - 2 * m_button1->width()) / 2;
    MoveControl(m_button1, x1, 318 - m_button1->height());
    MoveControl(m_button2, x1 + m_button1->width() + 25, 318 - h);
    m_button1->setEnabled(true);
    m_button1->show();
  }
  m_button2->setEnabled(true);
  m_button2->show();
  PlaceTitle(m_title, 40);
  m_message->setGeometry(kMessageBox);
  (kind == kButtonsOk ? m_button2 : m_button1)->setFocus();
  update();
}

// The Update button also answers kIdOk; Yes/No is the one kind with its own codes.
void CMsgDlg::OnOK() { EndDialog(ButtonKind(m_dwStyle) == kButtonsYesNo ? kIdYes : kIdOk); }

void CMsgDlg::OnCancel() {
  const unsigned kind = ButtonKind(m_dwStyle);
  if (kind == kButtonsYesNo) {
    EndDialog(kIdNo);
  } else if (kind == kButtonsOk) {
    // The one visible button is the Cancel control captioned "OK": it answers OK unless the
    // user pressed Escape.
    EndDialog(m_bEscape ? kIdCancel : kIdOk);
  } else {
    EndDialog(kIdCancel);
  }
}

void CMsgDlg::OnClose() {
  // On Linux a window manager delivers Alt+F4 as a close request, so a one-button message
  // treats it exactly like the Alt+F4 key.
  if (ButtonKind(m_dwStyle) == kButtonsOk) {
    EndDialog(kIdCancel);
  } else {
    OnCancel();
  }
}

bool CMsgDlg::PreTranslateKey(QKeyEvent* event) {
  const unsigned kind = ButtonKind(m_dwStyle);
  // Keypad Enter carries the keypad modifier, which must not make it look like a modified key.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && mods == Qt::NoModifier &&
      kind == kButtonsOk) {
    // Handled ahead of the base, which would click a focused header close button and so answer
    // Cancel.
    EndDialog(kIdOk);
    return true;
  }
  if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
    // Lets OnCancel, which the base calls next, tell the key from a click on the button.
    m_bEscape = true;
    return false;  // the standard handling cancels
  }
  if (event->key() == Qt::Key_F4 && mods == Qt::AltModifier && kind == kButtonsOk) {
    EndDialog(kIdCancel);
    return true;
  }
  return false;
}

QRect CMsgDlg::MessageTextRect() const {
  const QRect box = m_message ? m_message->geometry() : kMessageBox;
  const QFontMetrics metrics(m_context.TextFont());
  const int height =
      metrics.boundingRect(QRect(box.left(), box.top(), box.width(), 1), Qt::TextWordWrap | Qt::AlignLeft, m_strText)
          .height();
  // Integer division truncates toward zero, so a text taller than the box spills evenly.
  const int top = box.top() + (kMessageBox.height() - height) / 2;
  // The measured height is centred on 130 pixels: a text 40 high starts at y 135, one 150 high at
  // y 80, ten pixels above the box.
  return QRect(box.left(), top, box.width(), height);
}

void CMsgDlg::OnEraseBackground(QPainter& painter) {
  // Without the background image the base paints plain body and header colours, so the window
  // still gets a background.
  if (!m_imgBackground.IsLoaded()) CSkinDialog::OnEraseBackground(painter);
  m_imgBackground.Draw(painter, 0, 0);
  m_imgIcon.Draw(painter, kIconPos.x(), kIconPos.y());
  // The message is painted here rather than by its (hidden) static.
  painter.setFont(m_context.TextFont());
  painter.setPen(Qt::white);
  painter.setBackgroundMode(Qt::TransparentMode);
  painter.drawText(MessageTextRect(), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_strText);
}

void CMsgDlg::OnDestroy() {
  m_imgBackground.Free();
  m_imgIcon.Free();
}

}  // namespace cobaltix
