#include "app/pages/CHomeDlg.h"

#include <QLabel>
#include <cstdio>

#include "app/CParvelinDlg.h"
#include "common/StatusCodes.h"
#include "common/StringTable.h"
#include "firmware/FirmwareCatalogue.h"
#include "firmware/FirmwareImage.h"
#include "ui/skin/CImageButton.h"

namespace cobaltix {

namespace {
constexpr int kTextWidth = 556;
constexpr int kTextHeight = 230;
}  // namespace

CHomeDlg::CHomeDlg(QWidget* parent) : CWizardPage(IDB_PICTURE, parent) {
  setObjectName(QStringLiteral("CHomeDlg"));
  m_pText = MakeStatic(this, IDC_PAGE_TEXT, kTextWidth, kTextHeight);
  m_pText->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_pNext = MakePageButton(this, IDC_HOME_NEXT);
  connect(m_pNext, &QAbstractButton::clicked, this, [this] { OnNext(); });

  int pictureHeight = g_pMainDlg != nullptr ? g_pMainDlg->Picture().Height() : 0;
  m_pText->move(kPageTextX, CentredOnPicture(m_pText->height(), pictureHeight));
  // The left one of the two button places the pages share.
  m_pNext->move(696 - 2 * m_pNext->width(), kPageButtonBottom - m_pNext->height());
}

void CHomeDlg::RefreshTexts() {
  m_pText->setFont(g_pMainDlg->TextFont());
  m_pNext->setFont(g_pMainDlg->TextFont());
  std::string text = g_pMainDlg->GetLocalString(kStrHomeIntro) + "\n\n" + g_pMainDlg->GetLocalString(kStrHomeWarning) +
                     "\n\n" + g_pMainDlg->GetLocalString(kStrHomeBattery);
  m_pText->setText(QString::fromUtf8(text.c_str()));
  m_pNext->setText(QString::fromUtf8(g_pMainDlg->GetLocalString(kStrNext).c_str()));
}

void CHomeDlg::DisableActions() { m_pNext->setEnabled(false); }
void CHomeDlg::EnableNext() { m_pNext->setEnabled(true); }

void CHomeDlg::OnNext() {
  CParvelinDlg& wizard = *g_pMainDlg;
  wizard.m_bPollDevices = false;
  // The page is shown only while the list holds a device; a click that races an unplug
  // has nothing to look up.
  if (wizard.m_arrDevices.empty()) {
    wizard.ShowPage(PAGE_NODEVICE);
    return;
  }
  DEVICE_INFO device = wizard.m_arrDevices[0];
  std::string path;
  int code = LookupFirmware(wizard.FirmwareFolder(), device, path);
  switch (code) {
    case FWCAT_FOUND: {
      // An image the transfer would refuse ends the run here, before any volume is locked,
      // with the message a failed transfer shows.
      const ImageCheck image = CheckFirmwareImage(wizard.FirmwareFolder(), path);
      if (status::Failed(image.code)) {
        std::fprintf(stderr, "cobaltix: %s\n", image.detail.c_str());
        wizard.m_msgDlg.ShowMessage(kStrUnexpectedError, MB_ICONERROR_STYLE);
        break;
      }
      wizard.m_strFirmwarePath = image.realPath;
      wizard.ShowPage(PAGE_CONFIRM);
      return;
    }
    case FWCAT_LATEST:
      wizard.m_msgDlg.ShowMessage(kStrAlreadyLatest, MB_ICONINFORMATION_STYLE);
      break;
    case FWCAT_NO_PATH:
      wizard.m_msgDlg.ShowMessage(kStrNoUpdateNeeded, MB_ICONINFORMATION_STYLE);
      break;
    default:
      wizard.m_msgDlg.ShowMessage(kStrNotSupported, MB_ICONERROR_STYLE);
      break;
  }
  wizard.EndDialog(IDOK);
}

}  // namespace cobaltix
