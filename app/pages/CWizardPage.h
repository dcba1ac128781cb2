#pragma once
// What every wizard page shares: a child widget of the wizard placed at (2, 135), painted
// dark with the page picture at (35, 100), white message texts on the body colour, and a
// refresh that re-reads its texts and fonts in the current language each time it is shown.
#include <QWidget>

#include "app/IWizard.h"
#include "ui/skin/CResourcePng.h"

class QLabel;

namespace cobaltix {

namespace skin {
class CImageButton;
}  // namespace skin
using skin::CImageButton;

inline constexpr int IDC_PAGE_TEXT = 1008;  // the message static of every page
inline constexpr int kPagePictureX = 35;
inline constexpr int kPagePictureY = 100;
inline constexpr int kPageTextX = 165;
// The two button places the pages share: the right one ends at x 721, bottom at y 335.
inline constexpr int kPageButtonRight = 721;
inline constexpr int kPageButtonBottom = 335;
inline constexpr int kPageButtonGap = 25;

class CWizardPage : public QWidget {
  Q_OBJECT

 public:
  CWizardPage(IWizard& wizard, int pictureId, QWidget* parent);

  // Sets the texts and fonts of the current language (called each time the page is shown).
  virtual void RefreshTexts() = 0;
  // Entering the page: the refresh, plus whatever the page enables when it is shown.
  virtual void OnEnter() { RefreshTexts(); }
  // The page's action buttons are disabled whenever the wizard hides the page.
  virtual void DisableActions() {}

  // A white-on-dark static as the pages use them.
  static QLabel* MakeStatic(QWidget* parent, int id, int width, int height);
  // A push button of the pages: the 123 x 52 strip over the body colour, caption focus on.
  static CImageButton* MakePageButton(QWidget* parent, int id);
  // The y that centres a text of this height on the 96-pixel picture band at y 100.
  static int CentredOnPicture(int textHeight, int pictureHeight);

 protected:
  void paintEvent(QPaintEvent* event) override;
  IWizard& m_wizard;
  int m_nPictureId;
};

}  // namespace cobaltix
