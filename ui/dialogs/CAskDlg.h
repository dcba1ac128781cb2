#pragma once
// The acknowledgement question before a firmware update: OK stays disabled until the user
// ticks "Acknowledged".
#include <QString>

#include "ui/dialogs/CSkinDialog.h"
#include "ui/skin/CResourcePng.h"
#include "ui/skin/SkinIds.h"

namespace cobaltix::skin {
class CCheckBtn;
}

namespace cobaltix {

class CAskDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kIdcMessage = 1021;
  static constexpr int kIdcAcknowledged = 1000;
  static constexpr int kWidth = 680;  // image 9022
  static constexpr int kHeight = 402;
  static constexpr int kImageBackground = skin::kImgQuestionBackground;
  static constexpr int kImageCaution = skin::kImgIconCaution;
  static constexpr QPoint kIconPos{20, 110};
  static constexpr QRect kMessageBox{125, 90, 491, 170};
  static constexpr QPoint kCheckPos{125, 270};

  explicit CAskDlg(const CSkinContext& context, QWidget* parent = nullptr);

  // Either a string id (non-zero wins) or a text the caller composed.
  void SetMessageId(unsigned stringId) { m_nMessageId = stringId; }
  void SetMessageText(const QString& text) { m_strMessage = text; }

  bool IsAcknowledged() const;

 protected:
  void OnInitDialog() override;
  void OnEraseBackground(QPainter& painter) override;
  void OnDestroy() override;

 private:
  void OnAcknowledgedClicked();

  QLabel* m_title = nullptr;
  QLabel* m_message = nullptr;
  QAbstractButton* m_close = nullptr;
  skin::CCheckBtn* m_check = nullptr;
  QAbstractButton* m_ok = nullptr;
  QAbstractButton* m_cancel = nullptr;
  skin::CResourcePng m_imgBackground;
  skin::CResourcePng m_imgIcon;
  unsigned m_nMessageId = 0;
  QString m_strMessage;
};

}  // namespace cobaltix
