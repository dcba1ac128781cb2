/*
 * Shows product name, version line and legal notice over a background image. OnInitDialog builds
 * the labels and buttons on the first showing only, then refreshes texts, fonts, images and
 * positions each time, so a new language or version string appears at the next showing. The images
 * live from there until OnDestroy.
 */
#include "ui/dialogs/CVersionDlg.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>

#include "BuildInfo.h"
#include "common/StringTable.h"

namespace cobaltix {

CVersionDlg::CVersionDlg(const CSkinContext& context, QWidget* parent)
    : CSkinDialog(context, parent),
      m_fileVersion(QStringLiteral(COBALTIX_FILE_VERSION)),
      m_legalCopyright(QStringLiteral(COBALTIX_LEGAL_COPYRIGHT)) {}

// Only stores the values; the labels take them over in the next OnInitDialog.
void CVersionDlg::SetVersionStrings(std::optional<QString> fileVersion, std::optional<QString> legalCopyright) {
  m_fileVersion = std::move(fileVersion);
  m_legalCopyright = std::move(legalCopyright);
}

QString CVersionDlg::VersionLine(const QString& label, const std::optional<QString>& fileVersion) {
  // Without a version the label is dropped too, so it never stands alone on the line.
  if (!fileVersion) return {};
  return QString::fromStdString(FormatText("%s %s", {label.toStdString(), fileVersion->toStdString()}));
}

void CVersionDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  // m_title stands for the whole set of controls: while it is null none have been built.
  if (m_title == nullptr) {
    m_version = CreateBodyStatic(kIdcVersion);
    m_version->resize(540, 28);
    m_ok = CreatePushButton(kIdOk);
    m_legal = CreateBodyStatic(kIdcLegal);
    m_legal->resize(675, 28);
    m_product = CreateBodyStatic(kIdcProduct);
    m_product->resize(540, 28);
    m_title = CreateTitle();
    m_close = CreateCloseButton();
    connect(m_ok, &QAbstractButton::clicked, this, [this] { OnOK(); });
    // Closing from the header counts as OK here, while Escape and Alt+F4 still end with kIdCancel
    // through the base class.
    connect(m_close, &QAbstractButton::clicked, this, [this] { EndDialog(kIdOk); });
    setTabOrder(m_ok, m_close);
  }
  SizeAndCentre(kWidth, kHeight);

  m_product->setText(QString::fromStdString(GetLocalString(m_context.Language(), kTitleStringId)));
  for (QWidget* w : {static_cast<QWidget*>(m_version), static_cast<QWidget*>(m_legal), static_cast<QWidget*>(m_product),
                     static_cast<QWidget*>(m_ok)})
    w->setFont(m_context.TextFont());

  m_version->setText(VersionLine(m_context.GetString(kStrVersionLabel), m_fileVersion));
  // A plain-text label without a buddy shows '&' as it is, which is what doubling it achieves
  // in a classic static control.
  m_legal->setText(m_legalCopyright.value_or(QString()));

  m_imgIcon.Load(kImageIcon);
  m_imgBackground.Load(kImageBackground);
  m_ok->setText(m_context.GetString(kStrOk));

  PlaceCloseButton(m_close);
  // Right and bottom edges sit at 720 and 325, 25 pixels inside the 745 x 350 window; a 123 x 52
  // button goes to 597, 273.
  MoveControl(m_ok, 720 - m_ok->width(), 325 - m_ok->height());
  MoveControl(m_product, 165, 120);
  MoveControl(m_version, 165, 165);
  MoveControl(m_legal, 35, 210);
  PlaceTitle(m_title, 40);
  m_ok->setFocus();
}

void CVersionDlg::OnEraseBackground(QPainter& painter) {
  if (!m_imgBackground.IsLoaded()) CSkinDialog::OnEraseBackground(painter);
  m_imgBackground.Draw(painter, 0, 0);
  m_imgIcon.Draw(painter, kIconPos.x(), kIconPos.y());
}

void CVersionDlg::OnDestroy() {
  m_imgBackground.Free();
  m_imgIcon.Free();
}

}  // namespace cobaltix
