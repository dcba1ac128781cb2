#pragma once
// The installer download dialog: a worker fetches the installer while a 300 ms timer shows
// the progress; Cancel raises the download's cancel flag. A verified installer is started
// with "-P" and the program ends; a cancelled download returns silently, a failed one (or
// one whose signature does not check out) tells message 1220.
#include <QDialog>
#include <memory>
#include <optional>

#include "app/CPollingPause.h"
#include "app/IWizard.h"
#include "server/CSetupDownload.h"
#include "ui/skin/CResourcePng.h"

class QLabel;

namespace cobaltix {

namespace skin {
class CImageButton;
class CProgressCtrlEx;
}  // namespace skin
using skin::CImageButton;
using skin::CProgressCtrlEx;
using skin::CResourcePng;

inline constexpr int IDC_DOWNLOAD_TITLE = 1008;
inline constexpr int IDC_DOWNLOAD_TEXT = 1021;
inline constexpr int IDC_DOWNLOAD_PROGRESS = 1017;
inline constexpr int IDC_DOWNLOAD_CANCEL = 1013;

class CProgDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CProgDlg(IWizard& wizard);
  ~CProgDlg() override;
  Q_DISABLE_COPY_MOVE(CProgDlg)

  CProgressCtrlEx* ProgressBar() const { return m_pProgress; }
  // Lays the dialog out at a progress without starting any download (pictures).
  void Preview(int percent);

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 public slots:
  void accept() override {}
  void reject() override {}

 private:
  void Initialise();
  void LayOut();
  void StartDownload();
  void OnCancel();
  void OnDownloaded(const HttpResult& downloaded);

  IWizard& m_wizard;
  QLabel* m_pTitle;
  QLabel* m_pText;
  CProgressCtrlEx* m_pProgress;
  CImageButton* m_pCancel;
  CResourcePng m_imgBackground;
  CResourcePng m_imgIcon;
  int m_nProgressTimer = 0;
  bool m_bStarted = false;
  // The scans stay off from the start of the download to its outcome.
  std::optional<CPollingPause> m_pollingPause;
  // The download record, its worker and the installer's private folder; made for one download.
  std::unique_ptr<CSetupDownload> m_pSetup;
};

}  // namespace cobaltix
