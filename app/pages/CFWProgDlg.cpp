#include "app/pages/CFWProgDlg.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QTimerEvent>

#include "common/FailureLog.h"
#include "common/StatusCodes.h"
#include "common/StringTable.h"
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
    : CWizardPage(wizard, IDB_PICTURE, parent), m_Run(wizard.State().m_UpdateRun) {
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

// The run's destructor waits for a worker still running: an update cannot be cancelled.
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
  // The worker reads the device list and the image path; polling is off on this page, so
  // neither changes under it. It reaches the page only through the posted done message.
  state.m_bUpdating = 1;
  CFWProgDlg* page = this;
  bool started = m_Run.Start(state.m_arrDevices[0], state.m_strFirmwarePath, [page](const RunResult& result) {
    // Posting is thread-safe; the page outlives the worker (the wizard's run waits for it).
    QCoreApplication::postEvent(page, new CResultEvent<UpdateStatus>(UM_FWUPDATE_DONE, result));
  });
  // No worker: the run holds why (255, "cannot start the update worker: ...").
  if (!started) QCoreApplication::postEvent(this, new CResultEvent<UpdateStatus>(UM_FWUPDATE_DONE, m_Run.Join()));
}

void CFWProgDlg::OnUpdateDone(const RunResult& result) {
  IWizard& wizard = m_wizard;
  WizardState& state = wizard.State();
  if (m_nProgressTimer != 0) killTimer(m_nProgressTimer);
  m_nProgressTimer = 0;
  // The worker has reported: this only ends its thread.
  m_Run.Join();
  // The run goes on whatever became of its record; the log says what did.
  if (const HistoryWrite history = m_Run.HistoryResult(); history.kept && !history.written) {
    LogFailureDetail("the update history could not be written", history.error);
  }
  if (result.Failed()) {
    LogFailureDetail("firmware update failed with status " + std::to_string(result.value()), result.detail());
    wizard.Messages().ShowMessage(kStrUnexpectedError, MB_ICONERROR_STYLE);
    m_Run.ReleaseDeviceVolumes();
  } else {
    m_pProgress->setValue(100);
    std::string revision = m_Run.IdentifyNewRevision();
    std::string text =
        wizard.FormatLocalString(kStrUpdateSucceeded, {revision}) + "\n\n" + wizard.GetLocalString(kStrPowerCycle);
    // The volumes stay locked while the user reads this.
    wizard.Messages().ShowText(QString::fromUtf8(text.c_str()));
    m_Run.ReleaseDeviceVolumes();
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
    OnUpdateDone(static_cast<CResultEvent<UpdateStatus>*>(event)->Outcome());
    return true;
  }
  return CWizardPage::event(event);
}

void CFWProgDlg::timerEvent(QTimerEvent* event) {
  if (event->timerId() == m_nProgressTimer) {
    m_pProgress->setValue(m_Run.Progress());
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
