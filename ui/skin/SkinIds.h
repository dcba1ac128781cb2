#pragma once
// Ids, sizes and frame layouts of the skin's compiled-in images. The resource of image N is
// ":/rcdata/N.png"; the application icon is ":/icon/128.png". Plain constants, no Qt, so the
// art generator, the controls and the tests share one table.
#include <cstddef>

namespace cobaltix::skin {

// Frames of a five-frame strip, left to right, in the order every strip shares.
inline constexpr int kStripFrames = 5;
inline constexpr int kFrameNormal = 0;
inline constexpr int kFrameHover = 1;
inline constexpr int kFramePressed = 2;
inline constexpr int kFrameFocus = 3;  // keyboard focus, or the selected (current) page: a cyan glow
inline constexpr int kFrameDisabled = 4;

inline constexpr int kImgMainBackground = 131;
inline constexpr int kImgLogo = 9001;
inline constexpr int kImgDriveIcon = 9002;
inline constexpr int kImgSettingsButton = 9003;
inline constexpr int kImgSettingsButtonNewer = 9004;  // 9003 with a badge: a newer utility version exists
inline constexpr int kImgFirmwareButton = 9005;
inline constexpr int kImgInfoButton = 9006;
inline constexpr int kImgCloseButton = 9007;
inline constexpr int kImgTabButton = 9008;
inline constexpr int kImgPushButton = 9009;
inline constexpr int kImgCheckBoxTicked = 9010;
inline constexpr int kImgCheckBoxEmpty = 9011;
inline constexpr int kImgSeparator = 9012;
inline constexpr int kImgPagePicture = 9013;  // fully transparent; its height still enters page layouts
inline constexpr int kImgGlobe = 9014;
// There is no image 9015.
inline constexpr int kImgMessageBackground = 9016;
inline constexpr int kImgIconInformation = 9017;
inline constexpr int kImgIconCaution = 9018;
inline constexpr int kImgIconError = 9019;
inline constexpr int kImgLicenceBackground = 9020;
inline constexpr int kImgVersionBackground = 9021;
inline constexpr int kImgQuestionBackground = 9022;
inline constexpr int kImgBannerFirst = 9100;  // 9100 + language number (0 English … 7 Japanese)
inline constexpr int kBannerCount = 8;

inline constexpr int kAppIconId = 128;

// The caution banner of a language number; languages outside 0..7 get the English one.
constexpr int BannerImageId(int language) {
  return kImgBannerFirst + (language >= 0 && language < kBannerCount ? language : 0);
}

// Frame sizes the owners pass with a strip.
inline constexpr int kHeaderButtonSize = 36;    // 9006, 9007
inline constexpr int kFooterButtonWidth = 103;  // 9003, 9004, 9005
inline constexpr int kFooterButtonHeight = 55;
inline constexpr int kTabButtonWidth = 162;  // 9008
inline constexpr int kTabButtonHeight = 47;
inline constexpr int kPushButtonWidth = 123;  // 9009
inline constexpr int kPushButtonHeight = 52;
inline constexpr int kCheckBoxSize = 16;  // 9010, 9011

// One image of the skin: its whole size, and the frame width when it is a five-frame strip.
struct ImageSpec {
  int id;
  int width;
  int height;
  int frameWidth;  // 0 for a single picture
};

inline constexpr ImageSpec kImages[] = {
    {kImgMainBackground, 750, 554, 0},
    {kImgLogo, 178, 61, 0},
    {kImgDriveIcon, 78, 78, 0},
    {kImgSettingsButton, 5 * kFooterButtonWidth, kFooterButtonHeight, kFooterButtonWidth},
    {kImgSettingsButtonNewer, 5 * kFooterButtonWidth, kFooterButtonHeight, kFooterButtonWidth},
    {kImgFirmwareButton, 5 * kFooterButtonWidth, kFooterButtonHeight, kFooterButtonWidth},
    {kImgInfoButton, 5 * kHeaderButtonSize, kHeaderButtonSize, kHeaderButtonSize},
    {kImgCloseButton, 5 * kHeaderButtonSize, kHeaderButtonSize, kHeaderButtonSize},
    {kImgTabButton, 5 * kTabButtonWidth, kTabButtonHeight, kTabButtonWidth},
    {kImgPushButton, 5 * kPushButtonWidth, kPushButtonHeight, kPushButtonWidth},
    {kImgCheckBoxTicked, 5 * kCheckBoxSize, kCheckBoxSize, kCheckBoxSize},
    {kImgCheckBoxEmpty, 5 * kCheckBoxSize, kCheckBoxSize, kCheckBoxSize},
    {kImgSeparator, 750, 4, 0},
    {kImgPagePicture, 96, 96, 0},
    {kImgGlobe, 96, 96, 0},
    {kImgMessageBackground, 581, 343, 0},
    {kImgIconInformation, 83, 75, 0},
    {kImgIconCaution, 83, 75, 0},
    {kImgIconError, 83, 75, 0},
    {kImgLicenceBackground, 580, 530, 0},
    {kImgVersionBackground, 745, 350, 0},
    {kImgQuestionBackground, 680, 402, 0},
    {kImgBannerFirst + 0, 224, 35, 0},
    {kImgBannerFirst + 1, 224, 35, 0},
    {kImgBannerFirst + 2, 224, 35, 0},
    {kImgBannerFirst + 3, 224, 35, 0},
    {kImgBannerFirst + 4, 224, 35, 0},
    {kImgBannerFirst + 5, 224, 35, 0},
    {kImgBannerFirst + 6, 224, 35, 0},
    {kImgBannerFirst + 7, 224, 35, 0},
};
inline constexpr std::size_t kImageCount = sizeof(kImages) / sizeof(kImages[0]);

// Band heights of the window backgrounds: the black header band, and the footer of the main window.
inline constexpr int kMainHeaderHeight = 76;  // grey rule at y 76
inline constexpr int kMainFooterTop = 499;    // footer buttons from y 499; rule just above
inline constexpr int kDialogHeaderHeight = 77;

}  // namespace cobaltix::skin
