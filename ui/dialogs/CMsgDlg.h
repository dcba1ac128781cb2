#pragma once
// The message dialog: every notice, warning and error of the program. The style word is laid
// out like the classic message-box flags: the low four bits choose the buttons, the next four
// the icon and sound.
#include <QString>

#include "ui/dialogs/CSkinDialog.h"
#include "ui/skin/CResourcePng.h"
#include "ui/skin/SkinIds.h"

namespace cobaltix {

class CMsgDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr unsigned kButtonsOk = 0x0;      // one button, "OK"
  static constexpr unsigned kButtonsYesNo = 0x4;   // "Yes" and "No"
  static constexpr unsigned kButtonsUpdate = 0x8;  // "Update" and "Cancel"
  static constexpr unsigned kIconError = 0x10;
  static constexpr unsigned kIconInformation = 0x40;
  static constexpr unsigned kSoundError = 0x10;
  static constexpr unsigned kSoundInformation = 0x40;
  static constexpr unsigned kSoundExclamation = 0x30;

  static constexpr int kIdcMessage = 1021;
  static constexpr int kWidth = 581;  // image 9016
  static constexpr int kHeight = 343;
  static constexpr int kImageBackground = skin::kImgMessageBackground;
  static constexpr int kImageInformation = skin::kImgIconInformation;
  static constexpr int kImageCaution = skin::kImgIconCaution;
  static constexpr int kImageError = skin::kImgIconError;
  static constexpr QPoint kIconPos{20, 110};
  static constexpr QRect kMessageBox{125, 90, 431, 130};

  explicit CMsgDlg(const CSkinContext& context, QWidget* parent = nullptr);

  // Shows the text of a string id with a style word; returns the end code.
  int ShowMessage(int stringId, unsigned style);
  // Shows a text the caller formatted, as information with one button; returns the end code.
  int ShowText(const QString& text);
  // Sets text and style for one showing and clears the Escape flag, without running it
  // (ShowMessage and ShowText do this, then run modally; tests and screenshots open it modeless).
  void Prepare(const QString& text, unsigned style);

  static unsigned ButtonKind(unsigned style) { return style & 0x0F; }
  static int IconImageOfStyle(unsigned style);
  static unsigned SoundOfStyle(unsigned style);

  // Where the message text is drawn this showing (vertically centred on the 130-pixel box).
  QRect MessageTextRect() const;
  const QString& Text() const { return m_strText; }

 protected:
  void OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnClose() override;
  bool PreTranslateKey(QKeyEvent* event) override;
  void OnEraseBackground(QPainter& painter) override;
  void OnDestroy() override;

 private:
  QLabel* m_title = nullptr;
  QLabel* m_message = nullptr;  // hidden: carries the text and the text box
  QAbstractButton* m_close = nullptr;
  QAbstractButton* m_button1 = nullptr;
  QAbstractButton* m_button2 = nullptr;
  skin::CResourcePng m_imgBackground;
  skin::CResourcePng m_imgIcon;
  QString m_strText;
  unsigned m_dwStyle = 0;
  bool m_bEscape = false;  // this showing was closed with the Escape key
};

}  // namespace cobaltix
