#include "app/pages/CNoDrvDlg.h"

#include <QLabel>

#include "app/CParvelinDlg.h"
#include "common/StringTable.h"

namespace cobaltix {

namespace {
constexpr int kTextWidth = 556;
constexpr int kTextHeight = 60;
}  // namespace

CNoDrvDlg::CNoDrvDlg(QWidget* parent) : CWizardPage(IDB_PICTURE, parent) {
  setObjectName(QStringLiteral("CNoDrvDlg"));
  m_pText = MakeStatic(this, IDC_PAGE_TEXT, kTextWidth, kTextHeight);
  m_pText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  int pictureHeight = g_pMainDlg != nullptr ? g_pMainDlg->Picture().Height() : 0;
  m_pText->move(kPageTextX, CentredOnPicture(m_pText->height(), pictureHeight));
}

void CNoDrvDlg::RefreshTexts() {
  m_pText->setFont(g_pMainDlg->TextFont());
  m_pText->setText(QString::fromUtf8(g_pMainDlg->GetLocalString(kStrNoDevice).c_str()));
}

}  // namespace cobaltix
