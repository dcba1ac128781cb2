#pragma once
// The wizard's numbers shared by the window and its pages: page numbers, the window's
// control ids, the skin geometry and the shared image ids.
#include <cstdint>

namespace cobaltix {

// Page numbers.
inline constexpr int PAGE_NODEVICE = 0;
inline constexpr int PAGE_HOME = 1;
inline constexpr int PAGE_CONFIRM = 2;
inline constexpr int PAGE_PROGRESS = 3;
inline constexpr int PAGE_LANGUAGE = 4;
inline constexpr int PAGE_SELFUPDATE = 5;
inline constexpr int kPageCount = 6;

// Control ids of the wizard window.
inline constexpr int IDC_INFO = 1000;
inline constexpr int IDC_DEVICE_LIST = 1001;
inline constexpr int IDC_SETTINGS = 1002;
inline constexpr int IDC_HOME = 1006;
inline constexpr int IDC_CLOSE = 1007;
inline constexpr int IDC_TITLE = 1008;
inline constexpr int IDC_TAB_LANGUAGE = 1009;
inline constexpr int IDC_TAB_UPDATE = 1010;

// Menu commands of the information button.
inline constexpr int ID_MENU_EULA = 32771;
inline constexpr int ID_MENU_ABOUT = 32772;

// Skin geometry.
inline constexpr int kWizardWidth = 750;
inline constexpr int kWizardHeight = 554;
inline constexpr int kHeaderHeight = 77;  // client y 0-76 drags the window
inline constexpr int kPageX = 2;
inline constexpr int kPageY = 135;
inline constexpr int kPageWidth = 746;
inline constexpr int kPageHeight = 360;

// Shared images.
inline constexpr int IDB_BACKGROUND = 131;
inline constexpr int IDB_LOGO = 9001;
inline constexpr int IDB_SEPARATOR = 9012;
inline constexpr int IDB_PICTURE = 9013;
inline constexpr int IDB_GLOBE = 9014;
inline constexpr int IDB_BANNER0 = 9100;  // + language

}  // namespace cobaltix
