/*
 * Holds the program's texts in English, Chinese and Japanese and fills in their placeholders.
 * Callers name a text by its English id; LanguageIdOffset turns the language into a number that
 * both picks the table (TableFor) and is added to the id, and Find then searches that table.
 * FormatLocalString passes the text found on to FormatText. The tables are constant, so lookups
 * share no changing state and need no set-up call.
 */
#include "common/StringTable.h"

#include <algorithm>
#include <span>

namespace cobaltix {
namespace {

// The id is stored with the language's offset already added. The text is a string literal that
// lives as long as the program, so Find can hand out the bare pointer.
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
    {1232, "Close"},
    {1233, "Information"},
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

// Each id is the English one plus 6000, so 1090 becomes 7090. A text added to kEnglish needs its
// partner here and in kJapanese: a missing one shows as empty, not in English. The %s in 7090 must
// stay, or the firmware version disappears from the message.
const Entry kChinese[] = {
    {7000, "未识别到目标存储设备。"},
    {7010, "本更新工具用于更新设备内置的固件。"},
    {7011, "固件更新期间，请勿关闭电脑或断开设备连接。\n否则设备可能无法使用。"},
    {7012, "电脑使用电池供电时，不会开始固件更新。\n请为电脑连接交流电源适配器。"},
    {7020, "执行固件更新前，请先备份设备中的数据。\n因执行固件更新而导致设备中的数据丢失时，本公司不提供任何担保。"},
    {7030, "正在更新固件..."},
    {7031, "固件更新期间，切勿关闭电脑或断开设备连接！\n否则设备可能无法使用。"},
    {7040, "最终用户许可协议"},
    {7041, " "},
    {7050, "版本："},
    {7060, "语言"},
    {7061, "选择语言："},
    {7070, "更新"},
    {7071, "“Cobaltix”的最新版本已发布。\n是否立即更新？"},
    {7072, "详细信息"},
    {7073, "更新"},
    {7074, "当前版本："},
    {7075, "最新版本："},
    {7080, "即将开始固件更新。"},
    {7081, "固件更新期间，切勿关闭电脑或断开设备连接！\n否则设备可能无法使用。\n更新过程无法取消，请耐心等待更新完成。"},
    {7090, "固件更新已成功完成。\n固件版本：%s"},
    {7091, "请断开设备连接。\n要完成固件更新，需要将设备重新连接到电源。"},
    {7100, "此设备的固件已是最新版本。\n无需更新。"},
    {7120, "检测到多个设备。\n开始此操作前，请安全移除不需要更新的设备。"},
    {7130, "无法更新此设备的固件。\n请关闭正在使用此设备的所有其他应用程序。\n确认后请重试。"},
    {7140, "电脑使用电池供电时，不会开始固件更新。\n请为电脑连接交流电源适配器。"},
    {7150, "其他用户正在使用“Cobaltix”，因此无法运行。\n请让该用户停止使用本软件，然后使用您自己的用户帐户重新启动程序。"},
    {7160, "发生意外错误。"},
    {7170, "不支持此存储设备。"},
    {7180, "您的设备无需更新固件。"},
    {7185, "“Cobaltix”不支持此操作系统。\n有关最新支持的操作系统，请访问网站。"},
    {7186, "启动本程序需要管理员权限。"},
    {7200, "“Cobaltix”的最新版本已发布。"},
    {7210, "正在下载最新版本。\n下载完成后，安装程序将自动运行。"},
    {7220, "“Cobaltix”更新失败。"},
    {7230, "返回首页"},
    {7231, "设置"},
    {7232, "关闭"},
    {7233, "信息"},
    {7240, "下一步"},
    {7241, "我已了解"},
    {7242, "开始"},
    {7243, "取消"},
    {7244, "确定"},
    {7245, "应用"},
    {7246, "是"},
    {7247, "否"},
    {7250, "English"},
    {7251, "Français"},
    {7252, "Deutsch"},
    {7253, "Italiano"},
    {7254, "Español"},
    {7255, "Português"},
    {7256, "简体中文"},
    {7257, "日本語"},
};

// Each id is the English one plus 7000, so 1090 becomes 8090, and the same rules hold as for the
// Chinese table.
const Entry kJapanese[] = {
    {8000, "対象のストレージデバイスが認識されていません。"},
    {8010, "このアップデートユーティリティは、デバイスに内蔵されているファームウェアを更新します。"},
    {8011, "ファームウェアの更新中は、PCの電源を切ったり、デバイスを取り外したりしないでください。\nデバイスが使用できなくなるおそれがあります。"},
    {8012, "PCがバッテリーで動作している間は、ファームウェアの更新を開始できません。\nPCにACアダプターを接続してください。"},
    {8020, "ファームウェアを更新する前に、デバイス内のデータをバックアップしてください。\nファームウェアの更新によってデバイス内のデータが失われた場合でも、当社は一切の保証をいたしかねます。"},
    {8030, "ファームウェアを更新しています..."},
    {8031, "ファームウェアの更新中は、絶対にPCの電源を切ったり、デバイスを取り外したりしないでください。\nデバイスが使用できなくなるおそれがあります。"},
    {8040, "使用許諾契約書"},
    {8041, " "},
    {8050, "Version:"},
    {8060, "言語"},
    {8061, "言語を選択:"},
    {8070, "アップデート"},
    {8071, "「Cobaltix」の最新バージョンがリリースされました。\nアップデートしますか？"},
    {8072, "詳細"},
    {8073, "アップデート"},
    {8074, "現在のバージョン:"},
    {8075, "最新のバージョン:"},
    {8080, "ファームウェアの更新を開始します。"},
    {8081, "ファームウェアの更新中は、絶対にPCの電源を切ったり、デバイスを取り外したりしないでください。\nデバイスが使用できなくなるおそれがあります。\n更新は途中で中止できません。完了するまでお待ちください。"},
    {8090, "ファームウェアの更新が正常に完了しました。\nファームウェアのバージョン: %s"},
    {8091, "デバイスを取り外してください。\nファームウェアの更新を完了するには、デバイスを電源に接続し直す必要があります。"},
    {8100, "このデバイスのファームウェアは最新です。\n更新の必要はありません。"},
    {8120, "複数のデバイスが検出されました。\nこの処理を開始する前に、更新しないデバイスを安全に取り外してください。"},
    {8130, "デバイスのファームウェアを更新できません。\nこのデバイスを使用しているほかのアプリケーションをすべて終了してください。\n確認後、もう一度お試しください。"},
    {8140, "PCがバッテリーで動作している間は、ファームウェアの更新を開始できません。\nPCにACアダプターを接続してください。"},
    {8150, "ほかのユーザーが使用中のため、「Cobaltix」を実行できません。\nそのユーザーにソフトウェアの使用を終了してもらってから、ご自分のユーザーアカウントでプログラムを起動し直してください。"},
    {8160, "予期しないエラーが発生しました。"},
    {8170, "このストレージデバイスはサポートされていません。"},
    {8180, "お使いのデバイスのファームウェアを更新する必要はありません。"},
    {8185, "「Cobaltix」はこのOSではサポートされていません。\n最新の対応OSについては、Webサイトをご覧ください。"},
    {8186, "起動するには管理者権限が必要です。"},
    {8200, "「Cobaltix」の最新バージョンがリリースされました。"},
    {8210, "最新バージョンをダウンロードしています。\nダウンロードが完了すると、インストーラーが自動的に起動します。"},
    {8220, "「Cobaltix」のアップデートに失敗しました。"},
    {8230, "トップページへ"},
    {8231, "設定"},
    {8232, "閉じる"},
    {8233, "情報"},
    {8240, "次へ"},
    {8241, "確認しました"},
    {8242, "開始"},
    {8243, "キャンセル"},
    {8244, "OK"},
    {8245, "適用"},
    {8246, "はい"},
    {8247, "いいえ"},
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
  // These numbers must match the ones LanguageIdOffset returns. An offset not listed here falls
  // through to kEnglish, where the shifted ids would not be found and the texts would come back
  // empty.
  if (offset == 6000) return kChinese;
  if (offset == 7000) return kJapanese;
  return kEnglish;
}

// A linear search, so the order of a table does not matter; if an id were listed twice, the first
// entry would win.
const char* Find(std::span<const Entry> table, int id) {
  auto it = std::find_if(table.begin(), table.end(), [id](const Entry& e) { return e.id == id; });
  return it == table.end() ? nullptr : it->text;
}

}  // namespace

// A language without a table of its own gets 0 and so the English texts, as does a number that is
// no language at all.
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
  // For Japanese, base id 1090 gives offset 7000, and Find looks for 8090 in kJapanese.
  const int offset = LanguageIdOffset(language);
  const char* text = Find(TableFor(offset), baseId + offset);
  // An id that is not in the table gives an empty string; building a std::string from the null
  // pointer would be undefined.
  return text ? text : "";
}

// Replaces %s, %d, %i and %u, also with an l before the letter, by the arguments in order. The
// arguments are ready-made text, so the letter does not affect how one is written, and an
// argument's own percent signs are copied as they are because only format is scanned.
std::string FormatText(const std::string& format, const std::vector<std::string>& args) {
  std::string out;
  // The extra 32 bytes only save reallocations; longer arguments still fit, since the string
  // grows.
  out.reserve(format.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A percent sign at the very end has no letter after it and is kept; this test also makes
    // reading format[i + 1] below valid.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      // Skips the second sign, so that "%%d" gives "%d" as text and does not use up an argument.
      ++i;
      continue;
    }
    size_t j = i + 1;
    // Steps over the l only when a character follows, so a text ending in "%l" is not read past
    // its end and stays as written.
    if (format[j] == 'l' && j + 1 < format.size()) ++j;
    const char conv = format[j];
    if (conv == 's' || conv == 'd' || conv == 'i' || conv == 'u') {
      // A placeholder without an argument vanishes: "%s-%s" with only "A" gives "A-". Arguments
      // left over are ignored.
      if (next < args.size()) out += args[next];
      ++next;
      // Moves to the conversion letter, and the loop's own step then passes it; for "%ld" that
      // skips all three characters.
      i = j;
    } else {
      // Only the percent sign is added and i stays put, so the following characters go through the
      // loop as usual: "%5d" comes out unchanged.
      out += c;  // not a placeholder this table uses: keep the text as written
    }
  }
  return out;
}

// An unknown id gives an empty format and so an empty result, whatever the arguments are.
std::string FormatLocalString(int language, int baseId, const std::vector<std::string>& args) {
  return FormatText(GetLocalString(language, baseId), args);
}

// Takes an offset as LanguageIdOffset returns it, not a language number. The ids come back with
// the offset still in them, so those for 7000 start at 8000; subtract it before comparing tables.
// The English list also holds kTitleStringId, which the other two lack.
std::vector<int> StringTableIds(int offset) {
  std::vector<int> ids;
  for (const Entry& e : TableFor(offset)) ids.push_back(e.id);
  // Sorting makes the result independent of where an entry stands in its table, such as the title
  // at the end of kEnglish.
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace cobaltix
