#pragma once
// What every skinned popup dialog shares: a frameless window of its background's size, the
// title in the black header band, dragging by that band, F1 doing nothing, and the end codes
// and key routing of a classic modal dialog (Enter runs OnOK, Escape OnCancel, Alt+F4 and a
// window-manager close OnClose), checked before the focused control sees the key; Enter on a
// focused push button presses that button.
#include <QDialog>
#include <QPoint>

#include "ui/skin/CSkinContext.h"

class QAbstractButton;
class QLabel;

namespace cobaltix {

class CSkinDialog : public QDialog {
  Q_OBJECT
 public:
  // Modal results.
  static constexpr int kIdOk = 1;
  static constexpr int kIdCancel = 2;
  static constexpr int kIdYes = 6;
  static constexpr int kIdNo = 7;

  static constexpr int kIdcTitle = 1008;
  static constexpr int kIdcClose = 1007;
  static constexpr int kHeaderHeight = 77;  // client y 0-76 drags the window

  explicit CSkinDialog(const CSkinContext& context, QWidget* parent = nullptr);

  // Initialises the dialog and runs it modally; returns the end code.
  int DoModal();
  // Initialises the dialog and shows it without a modal loop (tests and screenshots).
  void OpenModeless();

  // Ends the dialog with an end code (also what Qt's accept/reject/close reach).
  void done(int code) override;

  // The control with a dialog id, or null.
  QWidget* Control(int id) const;
  // True where a press drags the window (the header band).
  static bool IsCaptionPoint(QPoint clientPoint) { return clientPoint.y() >= 0 && clientPoint.y() < kHeaderHeight; }

 protected:
  // Builds (first time) or refreshes the controls for this showing; derived classes call the base first.
  virtual void OnInitDialog();
  virtual void OnOK() { EndDialog(kIdOk); }
  virtual void OnCancel() { EndDialog(kIdCancel); }
  // A close request: Alt+F4 or the window manager's close; the classic dialog turns it into Cancel.
  virtual void OnClose() { OnCancel(); }
  // Sees every key before the standard handling; true when it handled the key.
  virtual bool PreTranslateKey(QKeyEvent* event);
  // Paints the background and images; called from paintEvent.
  virtual void OnEraseBackground(QPainter& painter);

  void EndDialog(int code);
  // The dialog has ended: drop what this showing loaded (images are loaded again by the next one).
  virtual void OnDestroy() {}

  void SetControlId(QWidget* widget, int id);
  // Sets the fixed window size and centres the window on its owner (or the screen).
  void SizeAndCentre(int width, int height);
  // Moves a control, keeping its size.
  static void MoveControl(QWidget* widget, int x, int y);

  // The title static in the header band: application title, title font, white on transparent.
  QLabel* CreateTitle();
  // A skinned push button: strip 9009 (123 x 52) over the body colour, caption drawn, focus by frame.
  QAbstractButton* CreatePushButton(int id);
  // The header's close button: strip 9007 (36 x 36) over black.
  QAbstractButton* CreateCloseButton();
  // Places the close button centred in the header band with equal top and right margins, and
  // names it for assistive technology in the current language.
  void PlaceCloseButton(QAbstractButton* button);
  // Places the title static at x, centred vertically in the header band.
  void PlaceTitle(QLabel* title, int x);
  // A static text control in the body colours (white on the body colour).
  QLabel* CreateBodyStatic(int id);

  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

  const CSkinContext& m_context;

 private:
  bool HandleKey(QKeyEvent* event);
  void WatchChildren();

  bool m_bEnding = false;  // inside done()
  bool m_bDragging = false;
  QPoint m_dragOffset;
};

}  // namespace cobaltix
