// The firmware update flow end to end through the widgets: device scan and monitoring, the
// home page's Next with each catalogue outcome, the confirmation page's refusals and the
// update run to its final message.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QTest>
#include <optional>

#include "app/pages/CFWUpdateDlg.h"
#include "app/pages/CHomeDlg.h"
#include "common/StringTable.h"
#include "tests/app/WizardHarness.h"
#include "tests/support/AtaCommandLog.h"
#include "ui/skin/CCheckBtn.h"
#include "ui/skin/CImageButton.h"

namespace cobaltix::test {
namespace {

// The text the device list shows for the /dev/sdb drive that DriveSection writes: its two volume
// names in brackets, then its FriendlyName. Changing either in DriveSection means changing it here
// too.
constexpr char kDisplayName[] = "(sdb1,sdb2) VALDREN Orlet Portable USB Device";

class WizardFlow : public WizardTest, public ::testing::WithParamInterface<StepsKind> {
 protected:
  // The kind is set in the constructor, so it is in place before SetUp and before MakeWizard
  // switches on it to build the steps.
  WizardFlow() { m_kind = GetParam(); }
  // `extra` is appended as further lines of the drive's own section, such as "BusyVolumes=sdb2". A
  // failed ASSERT here returns from this helper only, and the calling test carries on with its
  // next line.
  void StartWithDrive(const std::string& extra = "", const std::string& revision = "0102") {
    WriteSimulation(DriveSection(0, "/dev/sdb", revision, extra) + kPowerMains);
    StartWizard();
    ASSERT_TRUE(WaitForPage(PAGE_HOME));
  }
  // Looks inside one page, because the wizard window and its pages each hold controls of their
  // own. The result is null when the control is missing or is not a button; Click reports that as
  // a failure, but a caller that dereferences the result needs the control to exist.
  QAbstractButton* ControlButton(int page, int id) {
    return qobject_cast<QAbstractButton*>(FindControl(Wizard().Page(page), id));
  }
  // Home page Next, then the confirmation page ticked.
  void GoToConfirmationTicked() {
    Click(ControlButton(PAGE_HOME, IDC_HOME_NEXT));
    ASSERT_TRUE(WaitForPage(PAGE_CONFIRM));
    QAbstractButton* start = ControlButton(PAGE_CONFIRM, IDC_CONFIRM_START);
    // Start has to be disabled until the box is ticked, so this is checked before the click that
    // ticks it.
    EXPECT_FALSE(start->isEnabled());
    ClickBox(ControlButton(PAGE_CONFIRM, IDC_CONFIRM_ACK));
    ASSERT_TRUE(start->isEnabled());
  }
  // Presses Start on the ticked page, answers the question (ticked, OK) and closes the
  // message that follows; true once `until` holds. What was seen stays in `modals`.
  bool StartAndCloseTheMessage(ModalScript& modals, const std::function<bool()>& until, int timeoutMs = 5000) {
    // Both answers are queued before the click, so that the script's timer finds them even if the
    // question opens while the click is still being handled.
    modals.Then(ModalScript::AcknowledgeAndOk());
    modals.Then(ModalScript::ClickId(IDCANCEL));
    Click(ControlButton(PAGE_CONFIRM, IDC_CONFIRM_START));
    return WaitUntil(until, timeoutMs);
  }
  bool ConfirmationTicked() {
    // The tick is read from the control's own m_bChecked. It is paired with the state of Start
    // because a page that came back ticked but with Start disabled would not let the user retry.
    auto* ack = static_cast<CCheckBtn*>(FindControl(Wizard().Page(PAGE_CONFIRM), IDC_CONFIRM_ACK));
    return ack->m_bChecked && ControlButton(PAGE_CONFIRM, IDC_CONFIRM_START)->isEnabled();
  }
};

TEST_P(WizardFlow, NoDriveThenPluggedInShowsHomeWithItsName) {
  // SetUp wrote a simulation with a power section and no drive, so the first scan finds nothing.
  StartWizard();
  ASSERT_TRUE(WaitForPage(PAGE_NODEVICE));
  EXPECT_FALSE(Wizard().DeviceList()->isEnabled());
  EXPECT_EQ(Wizard().DeviceList()->count(), 0);

  // Replacing the simulation file is how a test plugs a drive in: the running wizard notices the
  // change while WaitForPage pumps events.
  WriteSimulation(DriveSection(0, "/dev/sdb", "0102") + kPowerMains);
  ASSERT_TRUE(WaitForPage(PAGE_HOME));
  EXPECT_TRUE(Wizard().DeviceList()->isEnabled());
  EXPECT_EQ(Wizard().DeviceList()->currentText().toStdString(), kDisplayName);
  EXPECT_TRUE(ControlButton(PAGE_HOME, IDC_HOME_NEXT)->isEnabled());
}

TEST_P(WizardFlow, EnterAndEscapeChangeNothing) {
  StartWithDrive();
  // The keys go to the window and also to the page itself, since a key event reaches the widget it
  // is sent to first and could be handled at either level.
  QTest::keyClick(&Wizard(), Qt::Key_Escape);
  QTest::keyClick(&Wizard(), Qt::Key_Return);
  QTest::keyClick(Wizard().Page(PAGE_HOME), Qt::Key_Escape);
  // Lets anything the keys posted run before the checks, so that a delayed close would be noticed.
  QCoreApplication::processEvents();
  EXPECT_FALSE(Wizard().HasEnded());
  EXPECT_EQ(Wizard().CurrentPage(), PAGE_HOME);
}

// The catalogue written by SetUp offers 0105 to ORLET-2T drives at 0102 or 0103. A drive at 0105
// therefore has the latest image, one at 0101 matches no listed revision, and ORLET-9T has no
// entry. In each case Next shows one message, and closing it ends the wizard.
TEST_P(WizardFlow, NextWithEachCatalogueOutcomeTellsAndEnds) {
  struct Case {
    const char* what;
    std::string model;
    std::string revision;
    int message;
  } cases[] = {
      {"already latest", "VALDREN ORLET-2T", "0105", kStrAlreadyLatest},
      {"no image for this revision", "VALDREN ORLET-2T", "0101", kStrNoUpdateNeeded},
      {"model not in the catalogue", "VALDREN ORLET-9T", "0102", kStrNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the wizard of the previous case before its simulation file is replaced; on the first
    // pass there is none to drop.
    TearDown();
    std::string section = DriveSection(0, "/dev/sdb", c.revision);
    // 16 is the length of "VALDREN ORLET-2T". The search is case-sensitive, so it passes over
    // "VALDREN Orlet" in FriendlyName and changes the Model line.
    section.replace(section.find("VALDREN ORLET-2T"), 16, c.model);
    WriteSimulation(section + kPowerMains);
    StartWizard();
    ASSERT_TRUE(WaitForPage(PAGE_HOME));
    // A new script for each case, so that Seen() counts the dialogs of that case alone.
    ModalScript modals;
    modals.Then(ModalScript::ClickId(IDCANCEL));
    Click(ControlButton(PAGE_HOME, IDC_HOME_NEXT));
    ASSERT_TRUE(WaitUntil([&] { return Wizard().HasEnded(); }));
    ASSERT_EQ(modals.Seen().size(), 1u);
    EXPECT_TRUE(modals.Seen()[0].text.contains(QString::fromStdString(Text(0, c.message))))
        << modals.Seen()[0].text.toStdString();
  }
}

TEST_P(WizardFlow, FullUpdateEndsWithTheNewRevision) {
  StartWithDrive();
  GoToConfirmationTicked();
  ModalScript modals;
  modals.Then(ModalScript::AcknowledgeAndOk());
  // Both flags start at the value that fails the checks below, so the test cannot pass if the
  // second dialog's action does not run.
  bool heldDuringMessage = true;
  bool closeIgnored = false;
  modals.Then([&](QWidget* dialog) {
    // The update step released the volumes as its last act, before it reported; the
    // wizard still refuses to close while the outcome is shown.
    heldDuringMessage = m_platform->Machine().IsHeldExclusively("sdb1");
    EXPECT_EQ(Wizard().CurrentPage(), PAGE_PROGRESS);
    EXPECT_FALSE(FindControl(&Wizard(), IDC_CLOSE)->isEnabled());
    EXPECT_FALSE(FindControl(&Wizard(), IDC_INFO)->isEnabled());
    Wizard().close();
    closeIgnored = !Wizard().HasEnded();
    // An action of one's own has to close the dialog itself. Left open, the dialog makes
    // ModalScript record a failure after ten seconds.
    Click(FindControl(dialog, IDCANCEL));
  });
  Click(ControlButton(PAGE_CONFIRM, IDC_CONFIRM_START));
  ASSERT_TRUE(WaitUntil([&] { return Wizard().HasEnded(); }, 20000));
  // The question comes first and the outcome second, so index 1 below is the final message.
  ASSERT_EQ(modals.Seen().size(), 2u);
  std::string success = Text(0, kStrUpdateSucceeded);
  // The localised text carries a "%s" for the revision; its two characters are replaced by the new
  // one to get the sentence the user should see.
  success.replace(success.find("%s"), 2, "0105");
  QString shown = modals.Seen()[1].text;
  EXPECT_TRUE(shown.contains(QString::fromStdString(success + "\n\n" + Text(0, kStrPowerCycle))))
      << shown.toStdString();
  EXPECT_FALSE(heldDuringMessage);
  EXPECT_TRUE(closeIgnored);
  EXPECT_FALSE(m_platform->Machine().IsHeldExclusively("sdb1"));
  EXPECT_FALSE(m_platform->Machine().IsHeldExclusively("sdb2"));
  EXPECT_EQ(Wizard().State().m_bUpdating, 0);
  // 512 blocks in 128-block segments, then STANDBY IMMEDIATE.
  std::vector<SimCommandRecord> log = m_platform->CommandLog();
  // 512 / 128 = 4 commands, the same figure the history record has to give as its segmentCount.
  EXPECT_EQ(CountAtaCommands(log, kAtaDownloadMicrocode), 4u);
  EXPECT_GE(CountAtaCommands(log, kAtaStandbyImmediate), 1u);
  // value_or turns a missing revision into an empty string, so the check fails with a readable
  // mismatch and does not throw.
  EXPECT_EQ(m_platform->Machine().DriveRevision("/dev/sdb").value_or(""), "0105");
  // The run left its record, written by the wizard.
  const HistoryRead history = m_history->Read();
  ASSERT_EQ(history.records.size(), 1u);
  const UpdateRecord& record = history.records[0];
  EXPECT_EQ(record.program, "cobaltix");
  EXPECT_EQ(record.outcome, kHistoryUpdated);
  EXPECT_EQ(record.revisionBefore, "0102");
  EXPECT_EQ(record.revisionAfter.value_or(""), "0105");
  EXPECT_EQ(record.messageId, kStrUpdateSucceeded);
  EXPECT_EQ(record.segmentCount, 4);
}

TEST_P(WizardFlow, RejectedSegmentTellsUnexpectedErrorAndReleases) {
  // The simulated drive refuses segment 2, so the run breaks off after it has begun. The volumes
  // must still be released, the revision must stay at 0102, and the history detail must name the
  // same segment.
  StartWithDrive("RejectSegment=2");
  GoToConfirmationTicked();
  ModalScript modals;
  ASSERT_TRUE(StartAndCloseTheMessage(
      modals, [&] { return Wizard().HasEnded(); }, 20000));
  ASSERT_EQ(modals.Seen().size(), 2u);
  EXPECT_TRUE(modals.Seen()[1].text.contains(QString::fromStdString(Text(0, kStrUnexpectedError))));
  EXPECT_FALSE(m_platform->Machine().IsHeldExclusively("sdb1"));
  EXPECT_FALSE(m_platform->Machine().IsHeldExclusively("sdb2"));
  EXPECT_EQ(m_platform->Machine().DriveRevision("/dev/sdb").value_or(""), "0102");
  const HistoryRead history = m_history->Read();
  // A failed run is recorded as well, with the id of the message the user was shown.
  ASSERT_EQ(history.records.size(), 1u);
  EXPECT_EQ(history.records[0].outcome, kHistoryFailed);
  EXPECT_EQ(history.records[0].messageId, kStrUnexpectedError);
  EXPECT_NE(history.records[0].detail.find("segment 2"), std::string::npos) << history.records[0].detail;
}

// A start refused before anything was touched tells why and brings the confirmation page
// back, acknowledged, so that the user can retry: on battery, or the administrator's
// password not given for the update.
TEST_P(WizardFlow, RefusedStartComesBackTickedUntouched) {
  struct Case {
    const char* what;
    std::string power;
    std::optional<StepResult> updateAnswer;
    int message;
  } cases[] = {
      {"on battery", "[Power]\nACLineStatus=0\n", std::nullopt, kStrOnBattery},
      {"refused by polkit", kPowerMains, StepResult(StepStatus::kNotAuthorized, "authentication dismissed"),
       kStrNeedsAdmin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The old wizard goes first, then the answers are set, then the new wizard starts. MakeWizard
    // wraps the steps while it builds them, so answers set later would not reach a wizard that is
    // already running.
    DropWizard();
    AnswerSteps(std::nullopt, c.updateAnswer);
    WriteSimulation(DriveSection(0, "/dev/sdb", "0102") + c.power);
    StartWizard();
    ASSERT_TRUE(WaitForPage(PAGE_HOME));
    GoToConfirmationTicked();
    ModalScript modals;
    // The wizard stays open here, so its end cannot be the signal. ModalScript takes an action off
    // its queue before running it, which means the last dialog can still be up when the queue is
    // empty; the wait therefore also asks that no modal widget is left.
    ASSERT_TRUE(
        StartAndCloseTheMessage(modals, [&] { return modals.Done() && QApplication::activeModalWidget() == nullptr; }));
    ASSERT_EQ(modals.Seen().size(), 2u);
    EXPECT_TRUE(modals.Seen()[1].text.contains(QString::fromStdString(Text(0, c.message))));
    EXPECT_EQ(Wizard().CurrentPage(), PAGE_CONFIRM);
    EXPECT_TRUE(ConfirmationTicked());
    EXPECT_FALSE(Wizard().HasEnded());
    EXPECT_EQ(Wizard().State().m_bUpdating, 0);
    // Still mounted, not held and no download command sent: together these show that the refusal
    // came before the drive was touched.
    EXPECT_TRUE(m_platform->Machine().IsMounted("sdb1"));
    EXPECT_FALSE(m_platform->Machine().IsHeldExclusively("sdb1"));
    EXPECT_EQ(CountAtaCommands(m_platform->CommandLog(), kAtaDownloadMicrocode), 0u);
  }
}

// Steps that could not be taken end the wizard with the message a failed run shows:
// the service gone, or a catalogue image that changed after the user was shown it.
TEST_P(WizardFlow, UpdateStepNotTakenTellsUnexpectedErrorAndEnds) {
  struct Case {
    const char* what = nullptr;
    std::optional<StepResult> updateAnswer;
    bool imageChanged = false;
  } cases[] = {
      {"service gone", StepResult(StepStatus::kUnavailable, "the service left the bus"), false},
      {"image changed since the check", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DropWizard();
    AnswerSteps(std::nullopt, c.updateAnswer);
    // Puts the starting contents back on every pass, so that the result does not depend on whether
    // an earlier case changed the image.
    m_dir.Write("Firmware/ORLET2T_0105.bin", std::string(512 * 512, '\x5A'));
    StartWithDrive();
    GoToConfirmationTicked();
    // Written after the confirmation page has appeared. The length stays 512 * 512 = 262144 bytes
    // and every byte differs, so the file's size gives no hint of the change.
    if (c.imageChanged) m_dir.Write("Firmware/ORLET2T_0105.bin", std::string(512 * 512, '\x5B'));
    ModalScript modals;
    ASSERT_TRUE(StartAndCloseTheMessage(
        modals, [&] { return Wizard().HasEnded(); }, 20000));
    ASSERT_EQ(modals.Seen().size(), 2u);
    EXPECT_TRUE(modals.Seen()[1].text.contains(QString::fromStdString(Text(0, kStrUnexpectedError))));
    EXPECT_EQ(CountAtaCommands(m_platform->CommandLog(), kAtaDownloadMicrocode), 0u);
    EXPECT_FALSE(m_platform->Machine().IsHeldExclusively("sdb1"));
    EXPECT_TRUE(m_platform->Machine().IsMounted("sdb1"));
    EXPECT_EQ(m_platform->Machine().DriveRevision("/dev/sdb").value_or(""), "0102");
  }
}

TEST_P(WizardFlow, QuestionCancelledLeavesThePage) {
  StartWithDrive();
  GoToConfirmationTicked();
  ModalScript modals;
  // Cancels without ticking the box, so the question is the only dialog and no update step is
  // asked for.
  modals.Then(ModalScript::ClickId(IDCANCEL));
  Click(ControlButton(PAGE_CONFIRM, IDC_CONFIRM_START));
  ASSERT_TRUE(WaitUntil([&] { return modals.Done() && QApplication::activeModalWidget() == nullptr; }));
  EXPECT_EQ(Wizard().CurrentPage(), PAGE_CONFIRM);
  // Watching for drives must still be on, or an unplugged drive would go unnoticed on this page.
  EXPECT_TRUE(Wizard().State().m_bPollDevices);
  EXPECT_FALSE(m_platform->Machine().IsHeldExclusively("sdb1"));
}

TEST_P(WizardFlow, BusyVolumeRefusesThenRetryGoesThrough) {
  // One busy volume out of two is enough to refuse the start. Afterwards sdb1 must not be left
  // held, even though it was not the busy one.
  StartWithDrive("BusyVolumes=sdb2");
  GoToConfirmationTicked();
  ModalScript modals;
  ASSERT_TRUE(
      StartAndCloseTheMessage(modals, [&] { return modals.Done() && QApplication::activeModalWidget() == nullptr; }));
  ASSERT_EQ(modals.Seen().size(), 2u);
  EXPECT_TRUE(modals.Seen()[1].text.contains(QString::fromStdString(Text(0, kStrCannotLock))));
  EXPECT_EQ(Wizard().CurrentPage(), PAGE_CONFIRM);
  EXPECT_TRUE(ConfirmationTicked());
  EXPECT_FALSE(m_platform->Machine().IsHeldExclusively("sdb1"));

  // The other program lets go of the volume; the same drive stays listed, and Start works.
  WriteSimulation(DriveSection(0, "/dev/sdb", "0102") + kPowerMains);
  // The predicate is never true, so this just pumps events for 100 ms. With the harness polling
  // every 20 ms, that leaves time for several scans of the changed file, none of which may move
  // the page or clear the tick.
  WaitUntil([] { return false; }, 100);
  EXPECT_EQ(Wizard().CurrentPage(), PAGE_CONFIRM);
  EXPECT_TRUE(ConfirmationTicked());
  // The first script is still alive and its timer still runs, but with its queue empty it only
  // records dialogs. The second one answers the retry and counts its dialogs from zero.
  ModalScript retry;
  retry.Then(ModalScript::AcknowledgeAndOk());
  retry.Then(ModalScript::ClickId(IDCANCEL));
  Click(ControlButton(PAGE_CONFIRM, IDC_CONFIRM_START));
  ASSERT_TRUE(WaitUntil([&] { return Wizard().HasEnded(); }, 20000));
  ASSERT_EQ(retry.Seen().size(), 2u);
  // The power cycle notice is the closing part of the success message, so finding it shows that
  // the retry succeeded.
  EXPECT_TRUE(retry.Seen()[1].text.contains(QString::fromStdString(Text(0, kStrPowerCycle))));
}

TEST_P(WizardFlow, SecondDrivePluggedEndsAfterMessage) {
  StartWithDrive();
  ModalScript modals;
  // Queued before the second drive appears, because the message opens as soon as a scan finds two
  // drives.
  modals.Then(ModalScript::ClickId(IDCANCEL));
  WriteSimulation(DriveSection(0, "/dev/sdb", "0102") + DriveSection(1, "/dev/sdc", "0102") + kPowerMains);
  ASSERT_TRUE(WaitUntil([&] { return Wizard().HasEnded(); }));
  ASSERT_EQ(modals.Seen().size(), 1u);
  EXPECT_TRUE(modals.Seen()[0].text.contains(QString::fromStdString(Text(0, kStrPluralDevices))));
}

TEST_P(WizardFlow, TwoDrivesAtStartEndAfterMessage) {
  WriteSimulation(DriveSection(0, "/dev/sdb", "0102") + DriveSection(1, "/dev/sdc", "0102") + kPowerMains);
  ModalScript modals;
  modals.Then(ModalScript::ClickId(IDCANCEL));
  StartWizard();
  // Checked with no wait after StartWizard: the message has to be shown and closed during start-up
  // itself, so the script must exist before that call.
  EXPECT_TRUE(Wizard().HasEnded());
  ASSERT_EQ(modals.Seen().size(), 1u);
  EXPECT_TRUE(modals.Seen()[0].text.contains(QString::fromStdString(Text(0, kStrPluralDevices))));
}

// The band covers y from 0 to 76: 76 still drags, while 77 and -1 do not. The check is a static
// function of the point, so no wizard is built.
TEST(WizardWindow, HeaderBandDrags) {
  EXPECT_TRUE(CParvelinDlg::IsDragPoint(QPoint(300, 0)));
  EXPECT_TRUE(CParvelinDlg::IsDragPoint(QPoint(10, 76)));
  EXPECT_FALSE(CParvelinDlg::IsDragPoint(QPoint(10, 77)));
  EXPECT_FALSE(CParvelinDlg::IsDragPoint(QPoint(10, -1)));
}

TEST_P(WizardFlow, UnplugOnConfirmationShowsNoDevicePage) {
  StartWithDrive();
  Click(ControlButton(PAGE_HOME, IDC_HOME_NEXT));
  ASSERT_TRUE(WaitForPage(PAGE_CONFIRM));
  // A simulation with a power section and no disk section stands for the drive being pulled out.
  WriteSimulation(kPowerMains);
  ASSERT_TRUE(WaitForPage(PAGE_NODEVICE));
  EXPECT_EQ(Wizard().DeviceList()->count(), 0);
  EXPECT_FALSE(Wizard().DeviceList()->isEnabled());
}

TEST_P(WizardFlow, UnplugOnLanguagePageKeepsItAndHomeLeadsToNoDevice) {
  StartWithDrive();
  Click(FindControl(&Wizard(), IDC_SETTINGS));
  ASSERT_TRUE(WaitForPage(PAGE_LANGUAGE));
  WriteSimulation(kPowerMains);
  // The page is meant to stay as it is, so the emptied device list is what shows that the scan has
  // run.
  ASSERT_TRUE(WaitUntil([&] { return Wizard().State().m_arrDevices.empty(); }));
  EXPECT_EQ(Wizard().CurrentPage(), PAGE_LANGUAGE);
  EXPECT_EQ(Wizard().DeviceList()->count(), 0);
  Click(FindControl(&Wizard(), IDC_HOME));
  EXPECT_TRUE(WaitForPage(PAGE_NODEVICE));
}

TEST_P(WizardFlow, ANewVolumeKeepsTheListedRecord) {
  StartWithDrive();
  // A copy, so that it keeps the old values whatever later scans do to the list.
  DriveEntry before = Wizard().State().m_arrDevices.at(0);
  std::string section = DriveSection(0, "/dev/sdb", "0102");
  // 17 is the length of "Volumes=sdb1,sdb2". The Mounted line is left alone, so sdb3 exists
  // without being mounted.
  section.replace(section.find("Volumes=sdb1,sdb2"), 17, "Volumes=sdb1,sdb2,sdb3");
  WriteSimulation(section + kPowerMains);
  WaitUntil([] { return false; }, 150);
  ASSERT_EQ(Wizard().State().m_arrDevices.size(), 1u);
  EXPECT_EQ(Wizard().State().m_arrDevices[0].driveMask, before.driveMask);
  EXPECT_EQ(Wizard().State().m_arrDevices[0].id, before.id);
  // The listed name still reads (sdb1,sdb2): the record made when the drive was first seen is kept
  // and not rebuilt with sdb3.
  EXPECT_EQ(Wizard().DeviceList()->currentText().toStdString(), kDisplayName);
}

// What each page leaves the wizard's own controls as, written down from the design rather
// than taken from the code's table.
enum Mode { kHidden, kEnabled, kDisabled, kCurrent };
// One row of expected states for a page. The Mode fields are compared with what ModeOf reads from
// the image buttons, the flags with plain enabled or visible checks.
struct PageControls {
  int page;
  const char* name;
  Mode home;
  Mode settings;
  bool listEnabled;  // with a device listed
  bool infoEnabled;
  bool closeEnabled;
  bool listVisible;
  Mode languageTab;  // with no newer version known
  Mode updateTab;
};
constexpr PageControls kPageControls[kPageCount] = {
    {0, "no device", kCurrent, kEnabled, false, true, true, true, kHidden, kHidden},
    {1, "home", kCurrent, kEnabled, true, true, true, true, kHidden, kHidden},
    {2, "confirmation", kCurrent, kDisabled, false, true, true, true, kHidden, kHidden},
    {3, "progress", kCurrent, kDisabled, false, false, false, true, kHidden, kHidden},
    {4, "language", kEnabled, kCurrent, false, true, true, false, kCurrent, kHidden},
    {5, "self-update", kEnabled, kCurrent, false, true, true, false, kEnabled, kCurrent},
};

// The order of the tests matters: a hidden button is kHidden whatever else is set, and
// m_bSelectedWhenDisabled counts only once the button is known to be disabled. The id must belong
// to a CImageButton, because the cast is unchecked.
Mode ModeOf(CParvelinDlg& wizard, int id) {
  auto* button = static_cast<skin::CImageButton*>(FindControl(&wizard, id));
  // isVisibleTo asks whether the button would show if the wizard were shown, so the answer does
  // not depend on the window itself being on screen.
  if (!button->isVisibleTo(&wizard)) return kHidden;
  if (button->isEnabled()) return kEnabled;
  return button->m_bSelectedWhenDisabled ? kCurrent : kDisabled;
}

void ExpectControls(CParvelinDlg& wizard, const PageControls& row) {
  SCOPED_TRACE(row.name);
  EXPECT_EQ(wizard.CurrentPage(), row.page);
  EXPECT_EQ(ModeOf(wizard, IDC_HOME), row.home);
  EXPECT_EQ(ModeOf(wizard, IDC_SETTINGS), row.settings);
  EXPECT_EQ(wizard.DeviceList()->isEnabled(), row.listEnabled);
  EXPECT_EQ(wizard.DeviceList()->isVisibleTo(&wizard), row.listVisible);
  EXPECT_EQ(FindControl(&wizard, IDC_INFO)->isEnabled(), row.infoEnabled);
  EXPECT_EQ(FindControl(&wizard, IDC_CLOSE)->isEnabled(), row.closeEnabled);
  EXPECT_EQ(ModeOf(wizard, IDC_TAB_LANGUAGE), row.languageTab);
  EXPECT_EQ(ModeOf(wizard, IDC_TAB_UPDATE), row.updateTab);
}

TEST_P(WizardFlow, PageControlsOnEveryPage) {
  StartWithDrive();
  for (int page : {PAGE_NODEVICE, PAGE_HOME, PAGE_CONFIRM, PAGE_LANGUAGE, PAGE_SELFUPDATE}) {
    Wizard().ShowPage(page);
    ExpectControls(Wizard(), kPageControls[page]);
  }
  // Pages run from 0 to 5, so 6 is the first number out of range; the call must leave the last
  // page shown.
  Wizard().ShowPage(6);
  EXPECT_EQ(Wizard().CurrentPage(), PAGE_SELFUPDATE);

  // The progress page is entered only by a real update: checked while its outcome is shown.
  Wizard().ShowPage(PAGE_HOME);
  GoToConfirmationTicked();
  ModalScript modals;
  modals.Then(ModalScript::AcknowledgeAndOk());
  modals.Then([&](QWidget* dialog) {
    // Has to run inside the action: closing this dialog ends the wizard, and the progress page's
    // state could no longer be checked.
    ExpectControls(Wizard(), kPageControls[PAGE_PROGRESS]);
    Click(FindControl(dialog, IDCANCEL));
  });
  Click(ControlButton(PAGE_CONFIRM, IDC_CONFIRM_START));
  ASSERT_TRUE(WaitUntil([&] { return Wizard().HasEnded(); }, 20000));
  EXPECT_EQ(modals.Seen().size(), 2u);
}

// pos() and geometry() count from the parent widget, so the buttons looked up on a page are not
// given in window coordinates. Next on the home page and Start on the confirmation page share the
// position (450, 283).
TEST_P(WizardFlow, LayoutPositions) {
  StartWithDrive();
  EXPECT_EQ(Wizard().size(), QSize(kWizardWidth, kWizardHeight));
  EXPECT_EQ(FindControl(&Wizard(), IDC_CLOSE)->pos(), QPoint(694, 20));
  EXPECT_EQ(FindControl(&Wizard(), IDC_INFO)->pos(), QPoint(638, 20));
  EXPECT_EQ(FindControl(&Wizard(), IDC_HOME)->pos(), QPoint(0, 499));
  EXPECT_EQ(FindControl(&Wizard(), IDC_SETTINGS)->pos(), QPoint(103, 499));
  EXPECT_EQ(Wizard().DeviceList()->geometry(), QRect(125, 100, 560, 50));
  EXPECT_EQ(FindControl(&Wizard(), IDC_TAB_LANGUAGE)->pos(), QPoint(25, 86));
  EXPECT_EQ(FindControl(&Wizard(), IDC_TAB_UPDATE)->pos(), QPoint(187, 86));
  EXPECT_EQ(Wizard().Page(PAGE_HOME)->geometry(), QRect(2, 135, 746, 360));
  EXPECT_EQ(FindControl(Wizard().Page(PAGE_HOME), IDC_HOME_NEXT)->pos(), QPoint(450, 283));
  EXPECT_EQ(FindControl(Wizard().Page(PAGE_CONFIRM), IDC_CONFIRM_CANCEL)->pos(), QPoint(598, 283));
  EXPECT_EQ(FindControl(Wizard().Page(PAGE_CONFIRM), IDC_CONFIRM_START)->pos(), QPoint(450, 283));
}

// Runs every TEST_P above once for each listed kind. A further StepsKind needs a value here, a
// case in MakeWizard that builds its steps and a name of its own in StepsKindName.
INSTANTIATE_TEST_SUITE_P(Steps, WizardFlow, ::testing::Values(StepsKind::kInProcess), StepsKindName);

}  // namespace
}  // namespace cobaltix::test
