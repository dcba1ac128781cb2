/*
 * Has the user acknowledge a warning and answer a question before the wizard moves on to the
 * progress page. Entering resets the page through RefreshTexts, ticking the box enables Start, and
 * Start opens the question dialog. Cancel goes back to the home page. The wizard's shared state
 * supplies the update flag, the polling switch and the request to come back already acknowledged.
 */
#include "app/pages/CFWUpdateDlg.h"

#include <QLabel>
#include <QPainter>

#include "app/CPollingPause.h"
#include "common/StringTable.h"
#include "ui/dialogs/CAskDlg.h"
#include "ui/skin/CCheckBtn.h"
#include "ui/skin/CImageButton.h"

namespace cobaltix {

namespace {
constexpr int kTextY = 80;
constexpr int kTextWidth = 556;
constexpr int kTextHeight = 120;
constexpr int kBannerX = 125;
constexpr int kBannerY = 20;
constexpr int kCheckWidth = 250;
constexpr int kCheckHeight = 24;
constexpr int kBoxSide = 16;

}  // namespace

CFWUpdateDlg::CFWUpdateDlg(IWizard& wizard, QWidget* parent) : CWizardPage(wizard, IDB_PICTURE, parent) {
  setObjectName(QStringLiteral("CFWUpdateDlg"));
  m_pText = MakeStatic(this, IDC_PAGE_TEXT, kTextWidth, kTextHeight);
  m_pText->move(kPageTextX, kTextY);
  m_pAcknowledge = new CCheckBtn(this);
  m_pAcknowledge->setObjectName(QStringLiteral("control%1").arg(IDC_CONFIRM_ACK));
  m_pAcknowledge->setProperty("cobaltixControlId", IDC_CONFIRM_ACK);
  m_pAcknowledge->resize(kCheckWidth, kCheckHeight);
  m_pAcknowledge->SetImage(kBoxSide, kBoxSide);
  m_pStart = MakePageButton(this, IDC_CONFIRM_START);
  m_pCancel = MakePageButton(this, IDC_CONFIRM_CANCEL);

  // Laid out from the right: Start's x is taken from Cancel's, so Cancel has to be moved first.
  m_pCancel->move(kPageButtonRight - m_pCancel->width(), kPageButtonBottom - m_pCancel->height());
  m_pStart->move(m_pCancel->x() - kPageButtonGap - m_pStart->width(), kPageButtonBottom - m_pStart->height());
  // Top aligned with the buttons.
  m_pAcknowledge->move(kPageTextX, m_pStart->y());

  connect(m_pAcknowledge, &QAbstractButton::clicked, this, [this] { OnAcknowledge(); });
  connect(m_pStart, &QAbstractButton::clicked, this, [this] { OnStart(); });
  connect(m_pCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

void CFWUpdateDlg::RefreshTexts() {
  // A refresh also drops the acknowledgement and locks Start, so a caller that wants the box
  // ticked must set it afterwards.
  m_pAcknowledge->m_bChecked = false;
  m_pAcknowledge->update();
  m_pStart->setEnabled(false);
  // Undoes DisableActions, so Cancel works again when the page is next entered.
  m_pCancel->setEnabled(true);
  const QFont& font = m_wizard.TextFont();
  for (QWidget* w : std::initializer_list<QWidget*>{m_pText, m_pAcknowledge, m_pStart, m_pCancel}) w->setFont(font);
  m_pText->setText(QString::fromUtf8(m_wizard.GetLocalString(kStrConfirmBackup).c_str()));
  m_pAcknowledge->setText(QString::fromUtf8(m_wizard.GetLocalString(kStrAcknowledged).c_str()));
  m_pStart->setText(QString::fromUtf8(m_wizard.GetLocalString(kStrStart).c_str()));
  m_pCancel->setText(QString::fromUtf8(m_wizard.GetLocalString(kStrCancel).c_str()));
  m_pAcknowledge->setFocus();
}

void CFWUpdateDlg::DisableActions() {
  m_pStart->setEnabled(false);
  m_pCancel->setEnabled(false);
}

void CFWUpdateDlg::OnAcknowledge() {
  // The handler flips the tick itself, and Start follows the new value.
  m_pAcknowledge->m_bChecked = !m_pAcknowledge->m_bChecked;
  m_pAcknowledge->update();
  m_pStart->setEnabled(m_pAcknowledge->m_bChecked);
}

void CFWUpdateDlg::OnCancel() { m_wizard.ShowPage(PAGE_HOME); }

void CFWUpdateDlg::OnEnter() {
  RefreshTexts();
  WizardState& state = m_wizard.State();
  if (!state.m_confirmAgain) return;
  // The request is used up here, so it holds for one entry; a later one starts unticked again
  // unless the flag is set anew.
  state.m_confirmAgain = false;
  m_pAcknowledge->m_bChecked = true;
  m_pAcknowledge->update();
  m_pStart->setEnabled(true);
}

void CFWUpdateDlg::OnStart() {
  IWizard& wizard = m_wizard;
  WizardState& state = wizard.State();
  if (state.m_bUpdating) return;
  std::string question =
      wizard.GetLocalString(kStrUpdateStarting) + "\n\n" + wizard.GetLocalString(kStrUpdateRunningWarning);
  // Created before the dialog, so no scan changes the drive list while the question is open.
  CPollingPause pause(state.m_bPollDevices);
  CAskDlg ask(wizard.Context(), wizard.Window());
  ask.SetMessageText(QString::fromUtf8(question.c_str()));
  // Any answer but IDOK stays on this page with the tick kept, and without HandOver the pause
  // lasts only for this call.
  if (ask.DoModal() != IDOK) return;
  // From the question on the scans stay off: the progress page keeps them off for the update.
  pause.HandOver();
  wizard.ShowPage(PAGE_PROGRESS);
}

void CFWUpdateDlg::paintEvent(QPaintEvent* event) {
  CWizardPage::paintEvent(event);
  QPainter painter(this);
  m_wizard.Banner().Draw(painter, kBannerX, kBannerY);
}

}  // namespace cobaltix
