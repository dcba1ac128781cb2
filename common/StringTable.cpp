#include "common/StringTable.h"

#include <algorithm>
#include <span>

namespace cobaltix {
namespace {

struct Entry {
  int id;
  const char* text;
};

// clang-format off
const Entry kEnglish[] = {
    {1000, "A target storage device not recognized."},
    {1010, "This update utility updates the firmware built in the device. "},
    {1011, "During the firmware update, Do not turn off the PC or disconnect the device. \nYour device may become unusable."},
    {1012, "Firmware update will not be started while the PC is running on battery power. \nPlease connect the AC adapter to your PC."},
    {1020, "Back up the data on your device before running firmware update. \nEven if you lost the data on your device by executing the firmware update, our company do not provides any warranties."},
    {1030, "Updating Firmware..."},
    {1031, "DO NOT TURN OFF THE PC OR DISCONNECT THE DEVICE WHILE FIRMWARE UPDATE IS RUNNING. \nYour device may become unusable."},
    {1040, "End User License Agreement"},
    {1041, " "},
    {1050, "Version: "},
    {1060, "Language"},
    {1061, "Select Language:"},
    {1070, "Update"},
    {1071, "The latest version of \"Cobaltix\" has been released. \nWould you like to update?"},
    {1072, "Detail"},
    {1073, "Update"},
    {1074, "Current version:"},
    {1075, "Latest version:"},
    {1080, "Firmware update is starting."},
    {1081, "DO NOT TURN OFF THE PC OR DISCONNECT THE DEVICE WHILE THE FIRMWARE UPDATE IS RUNNING. \nYour device may become unusable. \nYou cannot cancel the update process. Please wait until it is completed."},
    {1090, "The firmware update successfully completed. \nFW Version: %s"},
    {1091, "Please disconnect your device. \nIn order to complete the firmware update you are required to re-connect the device to the power supply. "},
    {1100, "This device has been updated to the latest firmware. \nThere is no necessity to update."},
    {1120, "Plural devices have been detected. \nPlease safely remove any devices you do not want to set before starting this process."},
    {1130, "Cannot update the firmware of the device. \nPlease finish all other application which use this device. \nAfter confirmation, please try it again."},
    {1140, "Firmware update will not be started while the PC is running on battery power.  \nPlease connect the AC adapter to your PC."},
    {1150, "\"Cobaltix\" cannot be executed because another user is using it. \nPlease ask another user to stop using the software then restart the program under your user account."},
    {1160, "Unexpected error has occurred."},
    {1170, "This storage device is not supported."},
    {1180, "There is no necessity to update the firmware of your device."},
    {1185, "\"Cobaltix\" is not supported under this OS. \nPlease refer to the website for the latest supported OS."},
    {1186, "Requires administrative privileges for start."},
    {1200, "The latest version of \"Cobaltix\" has been released.  "},
    {1210, "Downloading the latest version. \nAfter the download, installer will run automatically."},
    {1220, "Fail to update \"Cobaltix.\""},
    {1230, "Go to the top page"},
    {1231, "Setting"},
    {1240, "Next"},
    {1241, "Acknowledged"},
    {1242, "Start"},
    {1243, "Cancel"},
    {1244, "OK"},
    {1245, "Apply"},
    {1246, "Yes"},
    {1247, "No"},
    // The language names are the same in every table, so each language is listed under its own name.
    {1250, "English"},
    {1251, "Français"},
    {1252, "Deutsch"},
    {1253, "Italiano"},
    {1254, "Español"},
    {1255, "Português"},
    {1256, "简体中文"},
    {1257, "日本語"},
    {kTitleStringId, "Cobaltix"},
};

const Entry kChinese[] = {
    {7250, "English"},
    {7251, "Français"},
    {7252, "Deutsch"},
    {7253, "Italiano"},
    {7254, "Español"},
    {7255, "Português"},
    {7256, "简体中文"},
    {7257, "日本語"},
};

const Entry kJapanese[] = {
    {8250, "English"},
    {8251, "Français"},
    {8252, "Deutsch"},
    {8253, "Italiano"},
    {8254, "Español"},
    {8255, "Português"},
    {8256, "简体中文"},
    {8257, "日本語"},
};
// clang-format on

std::span<const Entry> TableFor(int offset) {
  if (offset == 6000) return kChinese;
  if (offset == 7000) return kJapanese;
  return kEnglish;
}

const char* Find(std::span<const Entry> table, int id) {
  auto it = std::find_if(table.begin(), table.end(), [id](const Entry& e) { return e.id == id; });
  return it == table.end() ? nullptr : it->text;
}

}  // namespace

int LanguageIdOffset(int language) {
  if (language == kLanguageChinese) return 6000;
  if (language == kLanguageJapanese) return 7000;
  return 0;
}

std::string GetLocalString(int language, int baseId) {
  // The title is the product name in every language and lives only in the English table.
  if (baseId == kTitleStringId) {
    const char* text = Find(kEnglish, kTitleStringId);
    return text ? text : "";
  }
  const int offset = LanguageIdOffset(language);
  const char* text = Find(TableFor(offset), baseId + offset);
  return text ? text : "";
}

std::string FormatText(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (format[j] == 'l' && j + 1 < format.size()) ++j;
    const char conv = format[j];
    if (conv == 's' || conv == 'd' || conv == 'i' || conv == 'u') {
      if (next < args.size()) out += args[next];
      ++next;
      i = j;
    } else {
      out += c;  // not a placeholder this table uses: keep the text as written
    }
  }
  return out;
}

std::string FormatLocalString(int language, int baseId, const std::vector<std::string>& args) {
  return FormatText(GetLocalString(language, baseId), args);
}

std::vector<int> StringTableIds(int offset) {
  std::vector<int> ids;
  for (const Entry& e : TableFor(offset)) ids.push_back(e.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace cobaltix
