/*
 * Asks a question whose OK button follows a check box. Opening builds the controls once, then
 * refreshes text, images, positions and the unticked state each time; a click on the box flips the
 * flag and enables or disables OK to match. The caller sets the message before opening and can
 * read the flag afterwards.
 */
#include "ui/dialogs/CAskDlg.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>

#include "common/StringTable.h"
#include "ui/dialogs/CMsgDlg.h"
#include "ui/skin/CCheckBtn.h"

namespace cobaltix {

CAskDlg::CAskDlg(const CSkinContext& context, QWidget* parent) : CSkinDialog(context, parent) {}

void CAskDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  // A null title means the first opening; later ones reuse the controls, so no signal is connected
  // twice.
  if (m_title == nullptr) {
    m_title = CreateTitle();
    m_message = CreateBodyStatic(kIdcMessage);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_close = CreateCloseButton();
    m_check = new skin::CCheckBtn(this);
    SetControlId(m_check, kIdcAcknowledged);
    m_check->resize(240, 24);
    m_ok = CreatePushButton(kIdOk);
    m_cancel = CreatePushButton(kIdCancel);
    connect(m_close, &QAbstractButton::clicked, this, [this] { EndDialog(kIdCancel); });
    connect(m_check, &QAbstractButton::clicked, this, [this] { OnAcknowledgedClicked(); });
    connect(m_ok, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    setTabOrder(m_check, m_ok);
    setTabOrder(m_ok, m_cancel);
    setTabOrder(m_cancel, m_close);
  }
  SizeAndCentre(kWidth, kHeight);

  if (m_nMessageId != 0) {
    m_message->setText(m_context.GetString(static_cast<int>(m_nMessageId)));
  } else {
    m_message->setText(m_strMessage);
  }
  for (QWidget* w : {static_cast<QWidget*>(m_ok), static_cast<QWidget*>(m_cancel), static_cast<QWidget*>(m_check),
                     static_cast<QWidget*>(m_message)})
    w->setFont(m_context.TextFont());

  m_imgBackground.Load(kImageBackground);
  m_imgIcon.Load(kImageCaution);

  m_ok->setText(m_context.GetString(kStrOk));
  // OK and the box are both reset here, so a tick from an earlier opening does not carry over.
  m_ok->setEnabled(false);
  m_cancel->setText(m_context.GetString(kStrCancel));
  m_check->SetImage(skin::kCheckBoxSize, skin::kCheckBoxSize);
  m_check->setText(m_context.GetString(kStrAcknowledged));
  m_check->m_bChecked = false;

  PlaceCloseButton(m_close);
  // Centres the pair in 655 pixels before the 25 pixel gap is added: buttons 90 wide give 237 for
  // OK and 237 + 90 + 25 = 352 for Cancel.
  const int xOk = (655 - 2 * m_ok->width()) / 2;
  MoveControl(m_ok, xOk, 377 - m_ok->height());
  MoveControl(m_cancel, xOk + m_ok->width() + 25, 377 - m_cancel->height());
  PlaceTitle(m_title, 25);
  MoveControl(m_check, kCheckPos.x(), kCheckPos.y());
  m_message->setGeometry(kMessageBox);
  m_check->setFocus();

  m_context.Beep(CMsgDlg::kSoundExclamation);
}

// False before the first opening, when there is no box yet.
bool CAskDlg::IsAcknowledged() const { return m_check && m_check->m_bChecked; }

void CAskDlg::OnAcknowledgedClicked() {
  m_check->m_bChecked = !m_check->m_bChecked;
  m_check->update();
  m_ok->setEnabled(m_check->m_bChecked);
}

void CAskDlg::OnEraseBackground(QPainter& painter) {
  if (!m_imgBackground.IsLoaded()) CSkinDialog::OnEraseBackground(painter);
  m_imgBackground.Draw(painter, 0, 0);
  m_imgIcon.Draw(painter, kIconPos.x(), kIconPos.y());
}

void CAskDlg::OnDestroy() {
  // The next opening loads both images again.
  m_imgBackground.Free();
  m_imgIcon.Free();
}

}  // namespace cobaltix
