#pragma once
// The system's own texts: per-language tables of id -> text (UTF-8). Every text is named
// by its English base id; the id looked up is the base id plus LanguageIdOffset.
#include <string>
#include <vector>

namespace cobaltix {

inline constexpr int kLanguageCount = 8;
inline constexpr int kLanguageEnglish = 0;
inline constexpr int kLanguageChinese = 6;
inline constexpr int kLanguageJapanese = 7;
inline constexpr int kTitleStringId = 57344;  // never offset

// Base ids of the texts (English table; +6000 Simplified Chinese, +7000 Japanese).
inline constexpr int kStrNoDevice = 1000;
inline constexpr int kStrHomeIntro = 1010;
inline constexpr int kStrHomeWarning = 1011;
inline constexpr int kStrHomeBattery = 1012;
inline constexpr int kStrConfirmBackup = 1020;
inline constexpr int kStrProgressTitle = 1030;
inline constexpr int kStrProgressWarning = 1031;
inline constexpr int kStrEulaHeading = 1040;
inline constexpr int kStrEulaSubheading = 1041;
inline constexpr int kStrVersionLabel = 1050;
inline constexpr int kStrTabLanguage = 1060;
inline constexpr int kStrSelectLanguage = 1061;
inline constexpr int kStrTabUpdate = 1070;
inline constexpr int kStrNewVersionQuestion = 1071;
inline constexpr int kStrDetail = 1072;
inline constexpr int kStrUpdate = 1073;
inline constexpr int kStrCurrentVersion = 1074;
inline constexpr int kStrLatestVersion = 1075;
inline constexpr int kStrUpdateStarting = 1080;
inline constexpr int kStrUpdateRunningWarning = 1081;
inline constexpr int kStrUpdateSucceeded = 1090;  // "%s" = the new firmware revision
inline constexpr int kStrPowerCycle = 1091;
inline constexpr int kStrAlreadyLatest = 1100;
inline constexpr int kStrPluralDevices = 1120;
inline constexpr int kStrCannotLock = 1130;
inline constexpr int kStrOnBattery = 1140;
inline constexpr int kStrOtherUser = 1150;
inline constexpr int kStrUnexpectedError = 1160;
inline constexpr int kStrNotSupported = 1170;
inline constexpr int kStrNoUpdateNeeded = 1180;
inline constexpr int kStrOsNotSupported = 1185;
inline constexpr int kStrNeedsAdmin = 1186;
inline constexpr int kStrNewVersionReleased = 1200;
inline constexpr int kStrDownloading = 1210;
inline constexpr int kStrSelfUpdateFailed = 1220;
inline constexpr int kStrTipHome = 1230;
inline constexpr int kStrTipSetting = 1231;
// Names for assistive technology of the header buttons, which show a picture and no text.
inline constexpr int kStrNameClose = 1232;
inline constexpr int kStrNameInformation = 1233;
inline constexpr int kStrNext = 1240;
inline constexpr int kStrAcknowledged = 1241;
inline constexpr int kStrStart = 1242;
inline constexpr int kStrCancel = 1243;
inline constexpr int kStrOk = 1244;
inline constexpr int kStrApply = 1245;
inline constexpr int kStrYes = 1246;
inline constexpr int kStrNo = 1247;
inline constexpr int kStrLanguageName0 = 1250;  // language n is named by 1250 + n

// 6000 for Simplified Chinese, 7000 for Japanese, 0 for every other language.
int LanguageIdOffset(int language);
// The text of baseId + LanguageIdOffset(language); empty when the table has no such id.
// The title (kTitleStringId) is looked up without offset.
std::string GetLocalString(int language, int baseId);
// Loads the same text and fills its printf-style placeholders (%s, %d) with args in order.
std::string FormatLocalString(int language, int baseId, const std::vector<std::string>& args);
// Fills the placeholders of a printf-style text with args in order, copying every argument
// as it is: %s, %d, %i, %u (with an optional l) take the next argument (empty when none is
// left), %% is a percent sign, anything else stays as written. Never interprets args.
std::string FormatText(const std::string& format, const std::vector<std::string>& args);

// For tests and tools: every id the table of a language offset holds (0, 6000, 7000).
std::vector<int> StringTableIds(int offset);

}  // namespace cobaltix
