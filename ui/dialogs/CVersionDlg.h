#pragma once
// The about box: product name, file version and legal notice.
#include <QString>
#include <optional>

#include "ui/dialogs/CSkinDialog.h"
#include "ui/skin/CResourcePng.h"
#include "ui/skin/SkinIds.h"

namespace cobaltix {

class CVersionDlg : public CSkinDialog {
  Q_OBJECT
 public:
  static constexpr int kIdcProduct = 1042;
  static constexpr int kIdcVersion = 1043;
  static constexpr int kIdcLegal = 1045;
  static constexpr int kWidth = 745;  // image 9021
  static constexpr int kHeight = 350;
  static constexpr int kImageBackground = skin::kImgVersionBackground;
  static constexpr int kImageIcon = skin::kImgDriveIcon;
  static constexpr QPoint kIconPos{35, 120};

  explicit CVersionDlg(const CSkinContext& context, QWidget* parent = nullptr);

  // The program's own version strings, compiled in from the build; a missing value leaves its
  // line empty. Tests replace them.
  void SetVersionStrings(std::optional<QString> fileVersion, std::optional<QString> legalCopyright);

  // "Version: " and the file version joined by "%s %s"; empty without a file version.
  static QString VersionLine(const QString& label, const std::optional<QString>& fileVersion);

 protected:
  void OnInitDialog() override;
  void OnEraseBackground(QPainter& painter) override;
  void OnDestroy() override;

 private:
  QLabel* m_version = nullptr;
  skin::CResourcePng m_imgBackground;
  skin::CResourcePng m_imgIcon;
  QAbstractButton* m_ok = nullptr;
  QLabel* m_legal = nullptr;
  QLabel* m_product = nullptr;
  QLabel* m_title = nullptr;
  QAbstractButton* m_close = nullptr;
  std::optional<QString> m_fileVersion;
  std::optional<QString> m_legalCopyright;
};

}  // namespace cobaltix
