/*
 * Shows one message beside the page picture and has no buttons; the constructor fixes its place
 * and RefreshTexts supplies font and text.
 */
#include "app/pages/CNoDrvDlg.h"

#include <QLabel>

#include "common/StringTable.h"

namespace cobaltix {

namespace {
constexpr int kTextWidth = 556;
constexpr int kTextHeight = 60;
}  // namespace

CNoDrvDlg::CNoDrvDlg(IWizard& wizard, QWidget* parent) : CWizardPage(wizard, IDB_PICTURE, parent) {
  setObjectName(QStringLiteral("CNoDrvDlg"));
  m_pText = MakeStatic(this, IDC_PAGE_TEXT, kTextWidth, kTextHeight);
  m_pText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  int pictureHeight = m_wizard.Picture().Height();
  // The 60-pixel text beside a 96-pixel picture lands at y 100 + 18 = 118.
  m_pText->move(kPageTextX, CentredOnPicture(m_pText->height(), pictureHeight));
}

void CNoDrvDlg::RefreshTexts() {
  m_pText->setFont(m_wizard.TextFont());
  m_pText->setText(QString::fromUtf8(m_wizard.GetLocalString(kStrNoDevice).c_str()));
}

}  // namespace cobaltix
