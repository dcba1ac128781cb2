/*
 * Gives the wizard's pages their common frame: a fixed place, a dark ground with one of two
 * pictures borrowed from the wizard, and factories for texts and buttons of one look. The
 * factories store the control id both in the object name and in a property, so id 1008 is found as
 * "control1008".
 */
#include "app/pages/CWizardPage.h"

#include <QLabel>
#include <QPainter>

#include "ui/skin/CImageButton.h"
#include "ui/skin/CResourcePng.h"
#include "ui/skin/SkinColors.h"
#include "ui/skin/SkinIds.h"

namespace cobaltix {

CWizardPage::CWizardPage(IWizard& wizard, int pictureId, QWidget* parent)
    : QWidget(parent), m_wizard(wizard), m_nPictureId(pictureId) {
  setGeometry(kPageX, kPageY, kPageWidth, kPageHeight);
  // paintEvent fills the whole page itself, so Qt need not do it first.
  setAutoFillBackground(false);
}

CImageButton* CWizardPage::MakePageButton(QWidget* parent, int id) {
  auto* button = new CImageButton(parent);
  button->setObjectName(QStringLiteral("control%1").arg(id));
  button->setProperty("cobaltixControlId", id);
  button->SetKind(CImageButton::Kind::Push);
  return button;
}

QLabel* CWizardPage::MakeStatic(QWidget* parent, int id, int width, int height) {
  auto* label = new QLabel(parent);
  label->setProperty("cobaltixControlId", id);
  label->setObjectName(QStringLiteral("control%1").arg(id));
  label->resize(width, height);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // With this on, the label fills its area with the palette's Window colour, set below to match
  // the page.
  label->setAutoFillBackground(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, QColor(QRgb(skin::kClrBody)));
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  return label;
}

// A text taller than the picture starts above it: 101 beside 96 gives -5 / 2 = -2, so y 98.
int CWizardPage::CentredOnPicture(int textHeight, int pictureHeight) {
  // Integer division truncates toward zero, as the layout asks.
  return kPagePictureY + (pictureHeight - textHeight) / 2;
}

void CWizardPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(QRgb(skin::kClrBody)));
  // Any picture id other than IDB_GLOBE draws the general picture.
  const skin::CResourcePng& picture = m_nPictureId == IDB_GLOBE ? m_wizard.Globe() : m_wizard.Picture();
  picture.Draw(painter, kPagePictureX, kPagePictureY);
}

}  // namespace cobaltix
