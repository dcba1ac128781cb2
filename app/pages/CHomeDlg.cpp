#include "app/pages/CHomeDlg.h"

#include <QLabel>
#include <cstdio>

#include "app/CPollingPause.h"
#include "common/FailureLog.h"
#include "common/StatusCodes.h"
#include "common/StringTable.h"
#include "service/OutcomeMessages.h"
#include "ui/dialogs/CMsgDlg.h"
#include "ui/skin/CImageButton.h"

namespace cobaltix {

namespace {
constexpr int kTextWidth = 556;
constexpr int kTextHeight = 230;
}  // namespace

CHomeDlg::CHomeDlg(IWizard& wizard, QWidget* parent) : CWizardPage(wizard, IDB_PICTURE, parent) {
  setObjectName(QStringLiteral("CHomeDlg"));
  m_pText = MakeStatic(this, IDC_PAGE_TEXT, kTextWidth, kTextHeight);
  m_pText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_pNext = MakePageButton(this, IDC_HOME_NEXT);
  connect(m_pNext, &QAbstractButton::clicked, this, [this] { OnNext(); });

  int pictureHeight = m_wizard.Picture().Height();
  m_pText->move(kPageTextX, CentredOnPicture(m_pText->height(), pictureHeight));
  // The left one of the two button places the pages share.
  m_pNext->move(696 - 2 * m_pNext->width(), kPageButtonBottom - m_pNext->height());
}

void CHomeDlg::RefreshTexts() {
  m_pText->setFont(m_wizard.TextFont());
  m_pNext->setFont(m_wizard.TextFont());
  std::string text = m_wizard.GetLocalString(kStrHomeIntro) + "\n\n" + m_wizard.GetLocalString(kStrHomeWarning) +
                     "\n\n" + m_wizard.GetLocalString(kStrHomeBattery);
  m_pText->setText(QString::fromUtf8(text.c_str()));
  m_pNext->setText(QString::fromUtf8(m_wizard.GetLocalString(kStrNext).c_str()));
}

void CHomeDlg::DisableActions() { m_pNext->setEnabled(false); }
void CHomeDlg::EnableNext() { m_pNext->setEnabled(true); }

void CHomeDlg::OnNext() {
  IWizard& wizard = m_wizard;
  WizardState& state = wizard.State();
  // No scan while the drive is checked and its message shows; the page shown next decides
  // from there, and an end of the wizard leaves them off.
  CPollingPause pause(state.m_bPollDevices);
  // The page is shown only while the list holds a device; a click that races an unplug
  // has nothing to look up.
  if (state.m_arrDevices.empty()) {
    wizard.ShowPage(PAGE_NODEVICE);
    return;
  }
  DriveCheck check;
  const StepResult answer = wizard.Steps().CheckDrive(state.m_arrDevices[0].id, check);
  if (answer.Failed()) {
    LogFailureDetail("drive check refused with status " + std::to_string(answer.value()), answer.detail());
    wizard.Messages().ShowMessage(kStrUnexpectedError, MB_ICONERROR_STYLE);
    pause.HandOver();
    wizard.EndDialog(IDOK);
    return;
  }
  if (check.outcome == CheckOutcome::kAvailable) {
    state.m_imageSha256 = check.imageSha256;
    wizard.ShowPage(PAGE_CONFIRM);
    return;
  }
  // An image the transfer would refuse ends the run here, before any volume is locked, with
  // the message a failed transfer shows.
  if (check.outcome == CheckOutcome::kImageUnusable) std::fprintf(stderr, "cobaltix: %s\n", check.imageDetail.c_str());
  const OutcomeMessage message = MessageOf(check.outcome);
  wizard.Messages().ShowMessage(message.text, message.error ? MB_ICONERROR_STYLE : MB_ICONINFORMATION_STYLE);
  pause.HandOver();
  wizard.EndDialog(IDOK);
}

}  // namespace cobaltix
