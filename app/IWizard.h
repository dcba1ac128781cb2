#pragma once
// What a page or a dialog of the wizard may ask of it: page changes, the end, texts and
// fonts of the current language, the shared images, the message dialog and the shared state.
// Pages are handed this at construction; nothing reaches the wizard through a global.
#include <QFont>
#include <QIcon>
#include <string>
#include <vector>

#include "app/WizardIds.h"
#include "app/WizardOptions.h"
#include "app/WizardState.h"

class QWidget;

namespace cobaltix {

class CMsgDlg;
class CSkinContext;
class ISettings;
namespace skin {
class CResourcePng;
}

class IWizard {
 public:
  virtual ~IWizard() = default;

  virtual void ShowPage(int page) = 0;
  // Ends the wizard (and with it the program) with the given result.
  virtual void EndDialog(int result) = 0;
  virtual WizardState& State() = 0;

  virtual int Language() const = 0;
  // Switches the wizard and its dialogs to a language (0-7).
  virtual void SetLanguage(int language) = 0;
  virtual std::string GetLocalString(int baseId) const = 0;
  virtual std::string FormatLocalString(int baseId, const std::vector<std::string>& args) const = 0;
  // The per-language text font and the title font.
  virtual const QFont& TextFont() const = 0;
  virtual const QFont& TitleFont() const = 0;
  virtual const QIcon& Icon() const = 0;
  virtual CSkinContext& Context() = 0;
  // The message dialog every wizard message goes through.
  virtual CMsgDlg& Messages() = 0;
  // The window dialogs are owned by.
  virtual QWidget* Window() = 0;

  // Drawn by pages: the picture, the globe and the banner of the current language.
  virtual const skin::CResourcePng& Picture() const = 0;
  virtual const skin::CResourcePng& Globe() const = 0;
  virtual const skin::CResourcePng& Banner() const = 0;

  virtual Platform& GetPlatform() = 0;
  // The drive steps (list, check, update); they may run in the system service.
  virtual IDriveSteps& Steps() = 0;
  virtual ISettings& Settings() = 0;
  virtual const WizardOptions& Options() const = 0;

  // Runs the server version check again (the language decides its address) and applies
  // its outcome: the settings button face, no offer.
  virtual void RecheckVersion() = 0;
};

}  // namespace cobaltix
