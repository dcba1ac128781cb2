/*
 * Shows the running and the newest version and lets the user read about the new one or install it.
 * The numbers are taken from the wizard's state at each refresh, so that state has to be filled
 * before the page is entered. OnEnter turns on the two buttons that DisableActions turns off.
 * OnUpdate runs the download dialog, which may already have ended the wizard by the time it
 * returns.
 */
#include "app/pages/CUpdateDlg.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>
#include <cstdio>

#include "app/pages/CProgDlg.h"
#include "common/StringTable.h"
#include "platform/IWebPageOpener.h"
#include "server/InfoPage.h"
#include "ui/skin/CImageButton.h"

namespace cobaltix {

namespace {
constexpr int kTextY = 20;
constexpr int kTextWidth = 560;
constexpr int kTextHeight = 120;
constexpr int kVersionLabelX = 205;
constexpr int kCurrentY = 140;
constexpr int kLatestY = 180;
constexpr int kLineHeight = 30;
constexpr int kVersionWidth = 120;

}  // namespace

// Two digits are the minimum for the minor number, not a limit: 1 and 120 give 1.120. The buffer
// is ample: two ints of up to 11 characters, the dot and the terminator need 24 bytes.
std::string FormatVersion(int major, int minor) {
  char text[32];
  std::snprintf(text, sizeof(text), "%d.%02d", major, minor);
  return text;
}

CUpdateDlg::CUpdateDlg(IWizard& wizard, QWidget* parent) : CWizardPage(wizard, IDB_PICTURE, parent) {
  setObjectName(QStringLiteral("CUpdateDlg"));
  m_pText = MakeStatic(this, IDC_PAGE_TEXT, kTextWidth, kTextHeight);
  m_pText->move(kPageTextX, kTextY);
  m_pCurrentLabel = MakeStatic(this, IDC_SELFUPDATE_CURRENT_LABEL, 200, kLineHeight);
  m_pLatestLabel = MakeStatic(this, IDC_SELFUPDATE_LATEST_LABEL, 200, kLineHeight);
  m_pCurrent = MakeStatic(this, IDC_SELFUPDATE_CURRENT, kVersionWidth, kLineHeight);
  m_pLatest = MakeStatic(this, IDC_SELFUPDATE_LATEST, kVersionWidth, kLineHeight);
  // MakeStatic turns wrapping on, but these four are single lines, and two of them are sized to
  // their text later.
  for (QLabel* label : {m_pCurrentLabel, m_pLatestLabel, m_pCurrent, m_pLatest}) label->setWordWrap(false);
  m_pDetail = MakePageButton(this, IDC_SELFUPDATE_DETAIL);
  m_pUpdate = MakePageButton(this, IDC_SELFUPDATE_UPDATE);
  // Update is placed first because Detail's x is derived from it. With buttons 123 pixels wide,
  // Update starts at 721 - 123 = 598 and Detail at 598 - 25 - 123 = 450.
  m_pUpdate->move(kPageButtonRight - m_pUpdate->width(), kPageButtonBottom - m_pUpdate->height());
  m_pDetail->move(m_pUpdate->x() - kPageButtonGap - m_pDetail->width(), kPageButtonBottom - m_pDetail->height());
  connect(m_pDetail, &QAbstractButton::clicked, this, [this] { OnDetail(); });
  connect(m_pUpdate, &QAbstractButton::clicked, this, [this] { OnUpdate(); });
}

void CUpdateDlg::RefreshTexts() {
  IWizard& wizard = m_wizard;
  const QFont& font = wizard.TextFont();
  for (QWidget* w : std::initializer_list<QWidget*>{m_pText, m_pCurrentLabel, m_pCurrent, m_pLatestLabel, m_pLatest,
                                                    m_pDetail, m_pUpdate}) {
    w->setFont(font);
  }
  m_pText->setText(QString::fromUtf8(wizard.GetLocalString(kStrNewVersionQuestion).c_str()));
  m_pCurrentLabel->setText(QString::fromUtf8(wizard.GetLocalString(kStrCurrentVersion).c_str()));
  m_pLatestLabel->setText(QString::fromUtf8(wizard.GetLocalString(kStrLatestVersion).c_str()));
  const CServerVersion& version = wizard.State().m_VersionInfo;
  m_pCurrent->setText(QString::fromStdString(FormatVersion(version.m_nCurrentMajor, version.m_nCurrentMinor)));
  m_pLatest->setText(QString::fromStdString(FormatVersion(version.m_nLatestMajor, version.m_nLatestMinor)));
  m_pDetail->setText(QString::fromUtf8(wizard.GetLocalString(kStrDetail).c_str()));
  m_pUpdate->setText(QString::fromUtf8(wizard.GetLocalString(kStrUpdate).c_str()));
  // Both values start one space right of the longer label, so neither touches its label
  // (most languages' labels end in a colon with no blank after it).
  const QFontMetrics metrics(font);
  int labelWidth = 0;
  // Labels of 90 and 110 pixels and a 5-pixel space put both values at 205 + 110 + 5 = 320, so
  // they line up in one column.
  for (QLabel* label : {m_pCurrentLabel, m_pLatestLabel}) {
    label->resize(metrics.horizontalAdvance(label->text()), kLineHeight);
    labelWidth = std::max(labelWidth, label->width());
  }
  m_pCurrentLabel->move(kVersionLabelX, kCurrentY);
  m_pLatestLabel->move(kVersionLabelX, kLatestY);
  int valueX = kVersionLabelX + labelWidth + metrics.horizontalAdvance(QLatin1Char(' '));
  m_pCurrent->move(valueX, kCurrentY);
  m_pLatest->move(valueX, kLatestY);
}

// Replaces the base version without calling it, so the refresh has to be repeated here.
void CUpdateDlg::OnEnter() {
  RefreshTexts();
  m_pUpdate->setEnabled(true);
  m_pDetail->setEnabled(true);
}

void CUpdateDlg::DisableActions() {
  m_pUpdate->setEnabled(false);
  m_pDetail->setEnabled(false);
}

void CUpdateDlg::OnDetail() {
  // Without a configured opener the button does nothing.
  if (IWebPageOpener* opener = m_wizard.Options().webPageOpener) {
    OpenInfoPage(*opener, m_wizard.State().m_VersionInfo.m_szInfoUrl);
  }
}

void CUpdateDlg::OnUpdate() {
  CProgDlg dialog(m_wizard);
  // exec returns once the dialog has called done(); the local dialog is then destroyed together
  // with its download.
  dialog.exec();
}

}  // namespace cobaltix
