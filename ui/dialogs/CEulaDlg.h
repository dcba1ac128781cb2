#pragma once
// The licence dialog: the end-user licence of the current language, read from its RTF resource
// into a read-only view. It asks for nothing; OK and the close button end it.

#include "ui/dialogs/CLicenceStream.h"
#include "ui/dialogs/CSkinDialog.h"
#include "ui/skin/CResourcePng.h"
#include "ui/skin/SkinIds.h"

namespace cobaltix {

class CRtfView;

class CEulaDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kIdcHeading = 1005;
  static constexpr int kIdcSubheading = 1030;
  static constexpr int kIdcText = 1049;
  static constexpr int kWidth = 580;  // image 9020
  static constexpr int kHeight = 530;
  static constexpr int kImageBackground = skin::kImgLicenceBackground;
  static constexpr int kLicenceBase = 9200;
  static constexpr QRect kTextRect{25, 182, 530, 245};
  // The chunk size the view asks for at a time.
  static constexpr uint32_t kStreamChunk = 4096;

  explicit CEulaDlg(const CSkinContext& context, QWidget* parent = nullptr);

  // 9200 + language for languages 1-7; 9200 for 0 and for anything out of range.
  static int LicenceResourceId(int language);

  const CLicenceStream& Stream() const { return m_stream; }
  int LoadedLicenceId() const { return m_nLicenceId; }
  CRtfView* TextView() const { return m_text; }

 protected:
  void OnInitDialog() override;
  void OnEraseBackground(QPainter& painter) override;
  void OnDestroy() override;

 private:
  void LoadLicence();

  QLabel* m_heading = nullptr;
  QLabel* m_subheading = nullptr;
  CRtfView* m_text = nullptr;
  QAbstractButton* m_ok = nullptr;
  QLabel* m_title = nullptr;
  QAbstractButton* m_close = nullptr;
  skin::CResourcePng m_imgBackground;
  CLicenceStream m_stream;
  int m_nLicenceId = 0;
};

}  // namespace cobaltix
