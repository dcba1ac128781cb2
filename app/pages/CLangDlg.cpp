/*
 * Lets the user pick one of the offered languages and makes the running wizard follow the choice.
 * The constructor only builds the controls; the list stays empty until RefreshTexts fills it. Each
 * row carries its language number as item data, and OnApply reads that back, because a row's
 * position and its language number differ once a language is left out.
 */
#include "app/pages/CLangDlg.h"

#include <QComboBox>
#include <QLabel>

#include "common/ISettings.h"
#include "common/StringTable.h"
#include "ui/skin/CImageButton.h"

namespace cobaltix {

namespace {
constexpr int kLabelHeight = 30;
constexpr int kListWidth = 250;
constexpr int kListHeight = 30;
constexpr int kListGap = 2;
constexpr int kLabelY = 100;
}  // namespace

CLangDlg::CLangDlg(IWizard& wizard, QWidget* parent) : CWizardPage(wizard, IDB_GLOBE, parent) {
  setObjectName(QStringLiteral("CLangDlg"));
  m_pLabel = MakeStatic(this, IDC_PAGE_TEXT, 200, kLabelHeight);
  m_pLabel->setWordWrap(false);
  m_pLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_pList = new QComboBox(this);
  m_pList->setObjectName(QStringLiteral("control%1").arg(IDC_LANG_LIST));
  m_pList->setProperty("cobaltixControlId", IDC_LANG_LIST);
  m_pList->resize(kListWidth, kListHeight);
  // The label names the list for assistive technology.
  m_pLabel->setBuddy(m_pList);
  m_pApply = MakePageButton(this, IDC_LANG_APPLY);
  connect(m_pApply, &QAbstractButton::clicked, this, [this] { OnApply(); });
  Layout();
}

// Runs again on each text refresh, because the list's x depends on the label's width.
void CLangDlg::Layout() {
  int globe = m_wizard.Globe().Height();
  m_pApply->move(kPageButtonRight - m_pApply->width(), kPageButtonBottom - m_pApply->height());
  // Centres the label on the globe: a 96-pixel globe and the 30-pixel label give y 100 + 33 = 133.
  int y = kLabelY + (globe - m_pLabel->height()) / 2;
  m_pLabel->move(kPageTextX, y);
  // Level with the label, two pixels right of its right edge.
  m_pList->move(m_pLabel->width() + kPageTextX + kListGap, y);
}

void CLangDlg::RefreshTexts() {
  IWizard& wizard = m_wizard;
  const QFont& font = wizard.TextFont();
  m_pList->setFont(font);
  m_pLabel->setFont(font);
  m_pApply->setFont(font);
  m_pLabel->setText(QString::fromUtf8(wizard.GetLocalString(kStrSelectLanguage).c_str()));
  // The label is as wide as its text in this language, and the list follows it.
  m_pLabel->resize(m_pLabel->sizeHint().width(), m_pLabel->height());
  Layout();
  m_pApply->setText(QString::fromUtf8(wizard.GetLocalString(kStrApply).c_str()));

  uint32_t mask = wizard.Settings().OfferedLanguages();
  m_pList->clear();
  int selected = 0;
  int count = 0;
  for (int n = 0; n < kLanguageCount; ++n) {
    // Bit n offers language n: mask 5 lists languages 0 and 2 as rows 0 and 1, so with language 2
    // running, selected becomes 1.
    if ((mask & (1u << n)) == 0) continue;
    m_pList->addItem(QString::fromUtf8(wizard.GetLocalString(kStrLanguageName0 + n).c_str()), n);
    if (n == wizard.Language()) selected = count;
    ++count;
  }
  // A running language that is not offered leaves the first row selected; an empty list selects
  // nothing.
  m_pList->setCurrentIndex(count > 0 ? selected : -1);
  m_pList->setFocus();
  m_pApply->setEnabled(true);
}

void CLangDlg::DisableActions() { m_pApply->setEnabled(false); }

void CLangDlg::OnApply() {
  IWizard& wizard = m_wizard;
  // An empty list ("EnableLanguage" without any of the eight bits) has nothing to apply.
  if (m_pList->currentIndex() < 0) return;
  int language = m_pList->currentData().toInt();
  if (language < 0 || language >= kLanguageCount) return;
  // The switch precedes the version check and the page change so that both work in the new
  // language.
  wizard.Settings().SetLanguage(language);
  wizard.SetLanguage(language);
  wizard.RecheckVersion();
  wizard.ShowPage(wizard.State().m_arrDevices.empty() ? PAGE_NODEVICE : PAGE_HOME);
}

}  // namespace cobaltix
