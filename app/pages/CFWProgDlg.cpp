#include "app/pages/CFWProgDlg.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QTimerEvent>

#include "common/FailureLog.h"
#include "common/StatusCodes.h"
#include "common/StringTable.h"
#include "service/OutcomeMessages.h"
#include "ui/dialogs/CMsgDlg.h"
#include "ui/skin/CProgressCtrlEx.h"

namespace cobaltix {

namespace {
constexpr int kTextY = 80;
constexpr int kTextWidth = 556;
constexpr int kTextHeight = 150;
constexpr int kBannerX = 125;
constexpr int kBannerY = 20;
constexpr int kBarWidth = 560;
constexpr int kBarHeight = 20;
}  // namespace

CFWProgDlg::CFWProgDlg(IWizard& wizard, QWidget* parent)
    : CWizardPage(wizard, IDB_PICTURE, parent), m_worker(wizard.Steps()) {
  setObjectName(QStringLiteral("CFWProgDlg"));
  m_pText = MakeStatic(this, IDC_PAGE_TEXT, kTextWidth, kTextHeight);
  m_pText->move(kPageTextX, kTextY);
  m_pProgress = new CProgressCtrlEx(this);
  m_pProgress->setObjectName(QStringLiteral("control%1").arg(IDC_PROGRESS_BAR));
  m_pProgress->setProperty("cobaltixControlId", IDC_PROGRESS_BAR);
  m_pProgress->setRange(0, 100);
  m_pProgress->resize(kBarWidth, kBarHeight);
  m_pProgress->move(kPageTextX, kPageButtonBottom - kBarHeight);
}

// The worker's destructor waits for a run still going: an update cannot be cancelled.
CFWProgDlg::~CFWProgDlg() = default;

void CFWProgDlg::RefreshTexts() {
  m_pText->setFont(m_wizard.TextFont());
  std::string text = m_wizard.GetLocalString(kStrProgressTitle) + "\n\n" + m_wizard.GetLocalString(kStrProgressWarning);
  m_pText->setText(QString::fromUtf8(text.c_str()));
  // The bar shows no text of its own: it is named by the page's title line.
  m_pProgress->setAccessibleName(QString::fromUtf8(m_wizard.GetLocalString(kStrProgressTitle).c_str()));
}

void CFWProgDlg::OnEnter() {
  m_pProgress->setValue(0);
  RefreshTexts();
  QCoreApplication::postEvent(this, new QEvent(UM_FWUPDATE_START));
}

void CFWProgDlg::OnUpdateStart() {
  IWizard& wizard = m_wizard;
  WizardState& state = wizard.State();
  m_nProgressTimer = startTimer(wizard.Options().progressPeriodMs);
  // Polling is off on this page, so the listed drive does not change under the worker. It
  // reaches the page only through the posted done message.
  state.m_bUpdating = 1;
  CFWProgDlg* page = this;
  const DriveEntry& drive = state.m_arrDevices[0];
  bool started = m_worker.Start(drive.id, state.m_imageSha256, [page](const StepResult& result) {
    // Posting is thread-safe; the page outlives the worker (its destructor waits for it).
    QCoreApplication::postEvent(page, new CResultEvent<StepStatus>(UM_FWUPDATE_DONE, result));
  });
  if (!started) {
    // No worker: the join tells why ("cannot start the update worker: ...").
    UpdateEnd none;
    QCoreApplication::postEvent(this, new CResultEvent<StepStatus>(UM_FWUPDATE_DONE, m_worker.Join(none)));
  }
}

void CFWProgDlg::BackToConfirmation(int message) {
  IWizard& wizard = m_wizard;
  wizard.Messages().ShowMessage(message, MB_ICONERROR_STYLE);
  wizard.State().m_bUpdating = 0;
  wizard.State().m_confirmAgain = true;
  wizard.ShowPage(PAGE_CONFIRM);
}

void CFWProgDlg::OnUpdateDone(const StepResult& answer) {
  IWizard& wizard = m_wizard;
  WizardState& state = wizard.State();
  if (m_nProgressTimer != 0) killTimer(m_nProgressTimer);
  m_nProgressTimer = 0;
  // The worker has reported: this only ends its thread.
  UpdateEnd end;
  m_worker.Join(end);
  if (answer == StepStatus::kNotAuthorized) {
    // The administrator's password was not given: nothing was touched, the user may retry.
    LogFailureDetail("update not authorized", answer.detail());
    BackToConfirmation(kStrNeedsAdmin);
    return;
  }
  if (answer.Failed()) {
    LogFailureDetail("update step refused with status " + std::to_string(answer.value()), answer.detail());
    wizard.Messages().ShowMessage(kStrUnexpectedError, MB_ICONERROR_STYLE);
    state.m_bUpdating = 0;
    wizard.EndDialog(IDOK);
    return;
  }
  const OutcomeMessage message = MessageOf(end.outcome);
  if (end.outcome == UpdateOutcome::kOnBattery) {
    BackToConfirmation(message.text);
    return;
  }
  if (end.outcome == UpdateOutcome::kLockFailed) {
    LogFailureDetail("volume lock failed with status " + std::to_string(end.status), end.detail);
    BackToConfirmation(message.text);
    return;
  }
  // The run goes on whatever became of its record; the log says what did.
  if (end.historyKept && !end.historyWritten) {
    LogFailureDetail("the update history could not be written", end.historyError);
  }
  if (end.outcome != UpdateOutcome::kUpdated) {
    LogFailureDetail("firmware update failed with status " + std::to_string(end.status), end.detail);
    wizard.Messages().ShowMessage(message.text, MB_ICONERROR_STYLE);
  } else {
    // Not a failure: the update went through, but sleep could not be blocked meanwhile.
    LogFailureDetail("update ended", end.detail);
    m_pProgress->setValue(100);
    const std::string text = MessageText(message, wizard.Language(), end.newRevision);
    wizard.Messages().ShowText(QString::fromUtf8(text.c_str()));
  }
  state.m_bUpdating = 0;
  wizard.EndDialog(IDOK);
}

bool CFWProgDlg::event(QEvent* event) {
  if (event->type() == UM_FWUPDATE_START) {
    OnUpdateStart();
    return true;
  }
  if (event->type() == UM_FWUPDATE_DONE) {
    OnUpdateDone(static_cast<CResultEvent<StepStatus>*>(event)->Outcome());
    return true;
  }
  return CWizardPage::event(event);
}

void CFWProgDlg::timerEvent(QTimerEvent* event) {
  if (event->timerId() == m_nProgressTimer) {
    m_pProgress->setValue(m_worker.Percent());
    return;
  }
  CWizardPage::timerEvent(event);
}

void CFWProgDlg::paintEvent(QPaintEvent* event) {
  CWizardPage::paintEvent(event);
  QPainter painter(this);
  m_wizard.Banner().Draw(painter, kBannerX, kBannerY);
}

}  // namespace cobaltix
