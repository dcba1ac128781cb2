// The settings pages end to end: the language page with "EnableLanguage" and Apply, the
// new-version offer, the self-update page and the installer download with its outcomes.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QTest>
#include <climits>
#include <filesystem>
#include <future>

#include "app/CParvelinApp.h"
#include "app/pages/CFWUpdateDlg.h"
#include "app/pages/CHomeDlg.h"
#include "app/pages/CLangDlg.h"
#include "app/pages/CProgDlg.h"
#include "app/pages/CUpdateDlg.h"
#include "common/StringTable.h"
#include "tests/app/WizardHarness.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TestPki.h"
#include "ui/skin/CImageButton.h"
#include "ui/skin/CProgressCtrlEx.h"

namespace cobaltix::test {
namespace {

// Goes into the signer's certificate and into the settings' Publisher entry, so the two match. The
// stranger in BadSignatureIsNeverStarted carries the same name, which leaves the CA as the only
// difference there.
constexpr char kPublisher[] = "Valdren Test Publisher";
constexpr char kMsgDlg[] = "cobaltix::CMsgDlg";

class WizardSettings : public WizardTest {
 protected:
  // Version file offering 1.21, the installer and its signature on the loopback server.
  void ServeNewerVersion(const std::string& installer = "#!/bin/sh\necho installed\n") {
    // Major=1 and Minor=21 make the 1.21 that the self-update page shows beside the running 1.20.
    // Both addresses carry the loopback server's own base, so a test may serve another reply under
    // the same path later.
    m_server.Serve("/version.ini",
                   LoopbackHttpServer::Reply::Ok("[FWU]\r\nMajor=1\r\nMinor=21\r\nURL=" + m_server.Url("/news.html") +
                                                 "\r\nSetupURL=" + m_server.Url("/Setup.sh") + "\r\n"));
    // Kept so that tests can compare what reached a starter with the bytes served here. It doesn't
    // follow a test that serves another body under /Setup.sh afterwards.
    m_installer = installer;
    m_server.Serve("/Setup.sh", LoopbackHttpServer::Reply::Ok(installer));
    // The detached signature covers exactly these installer bytes, so it no longer fits once a
    // test replaces only /Setup.sh.
    m_server.Serve("/Setup.sh.p7s", LoopbackHttpServer::Reply::Ok(TestPki::SignDetached(m_signer, installer)));
  }
  // Builds one [Cobaltix] section. The extra text comes last, so plain key lines in it still
  // belong to that section. It reads m_caPath, so it may be called only after SetUp has written
  // the CA file.
  std::string SettingsText(int language, const std::string& extra = "", bool withUrl0 = true) {
    return "[Cobaltix]\nLanguage=" + std::to_string(language) + "\n" +
           (withUrl0 ? "URL0=" + m_server.Url("/version.ini") + "\n" : std::string()) + "Publisher=" + kPublisher +
           "\nPublisherCA=" + m_caPath + "\n" + extra;
  }
  // The order matters: the root signs the leaf, ServeNewerVersion needs the leaf to sign with, and
  // SettingsText needs the path of the root's PEM file. Derived fixtures call this first.
  void SetUp() override {
    WizardTest::SetUp();
    m_root = TestPki::MakeRoot("Cobaltix Test CA");
    m_signer = TestPki::MakeLeaf(m_root, {kPublisher});
    m_caPath = m_dir.Write("ca.pem", TestPki::ToPem(m_root));
  }
  // Searches below the given page, whether or not that page is the one showing. The result is null
  // when the control is absent or is no button.
  QAbstractButton* PageButton(int page, int id) {
    return qobject_cast<QAbstractButton*>(FindControl(Wizard().Page(page), id));
  }
  // The cast is unchecked, so the id must belong to an image button of the wizard.
  skin::CImageButton* WizardButton(int id) { return static_cast<skin::CImageButton*>(FindControl(&Wizard(), id)); }
  // Accepts the new-version offer and lands on page 5.
  void AcceptOffer() {
    // The script exists before the wizard starts, so the offer finds its answer waiting. It is
    // gone when this method returns, and a script that the test makes afterwards records only
    // later dialogs.
    ModalScript offer;
    offer.Then(ModalScript::ClickId(IDCANCEL));  // the one-button message's "OK"
    StartWizard();
    // A failed ASSERT leaves only this method, not the calling test, which then goes on to its
    // next line.
    ASSERT_TRUE(WaitForPage(PAGE_SELFUPDATE));
    ASSERT_EQ(offer.Seen().size(), 1u);
    // Compared with the text of language 0, so callers write settings with Language=0.
    EXPECT_TRUE(offer.Seen()[0].text.contains(QString::fromStdString(Text(0, kStrNewVersionReleased))));
  }
  // Used together with ModalScript::Done(), which says only that no answers are left in the queue.
  // This adds that the last dialog has really closed.
  bool NoModalOpen() { return QApplication::activeModalWidget() == nullptr; }

  LoopbackHttpServer m_server;
  TestPki::Identity m_root;
  TestPki::Identity m_signer;
  std::string m_caPath;
  std::string m_installer;
};

TEST_F(WizardSettings, LanguagePageOffersEnabledLanguagesAndApplySwitches) {
  ServeNewerVersion();
  // Japanese has no URL7, so no newer version is known at start.
  WriteSettings(SettingsText(7, "EnableLanguage=C1\n"));
  StartWizard();
  ASSERT_TRUE(WaitForPage(PAGE_NODEVICE));
  // 9003 is the button without the badge; 9004 appears once a check has found a newer version.
  EXPECT_EQ(WizardButton(IDC_SETTINGS)->ImageId(), 9003);
  QString japaneseTip = WizardButton(IDC_HOME)->toolTip();
  EXPECT_EQ(japaneseTip.toStdString(), Text(7, kStrTipHome));

  Click(WizardButton(IDC_SETTINGS));
  ASSERT_TRUE(WaitForPage(PAGE_LANGUAGE));
  // With no newer version known there is nothing to update to, so the tab is hidden. After the
  // switch to English the same tab is expected to show.
  EXPECT_FALSE(WizardButton(IDC_TAB_UPDATE)->isVisibleTo(&Wizard()));
  auto* list = qobject_cast<QComboBox*>(FindControl(Wizard().Page(PAGE_LANGUAGE), IDC_LANG_LIST));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->itemText(0).toStdString(), "English");
  EXPECT_EQ(list->itemText(1).toStdString(), "简体中文");
  EXPECT_EQ(list->itemText(2).toStdString(), "日本語");
  // This is a position in the list, not a language number: Japanese is language 7 but stands third
  // among the enabled ones.
  EXPECT_EQ(list->currentIndex(), 2);
  EXPECT_EQ(WizardButton(IDC_TAB_LANGUAGE)->text().toStdString(), Text(7, kStrTabLanguage));

  // Choose English with the keyboard, then Apply.
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Home);
  ASSERT_EQ(list->currentIndex(), 0);
  // A script without answers: it only records, so an offer that wrongly opens after Apply would
  // turn up in Seen().
  ModalScript none;
  Click(PageButton(PAGE_LANGUAGE, IDC_LANG_APPLY));
  ASSERT_TRUE(WaitForPage(PAGE_NODEVICE));
  EXPECT_EQ(m_settings->Language(), 0);
  // The choice is the user's: the system-wide file keeps its default.
  EXPECT_EQ(CSettingsFile(m_settingsPath).Language(), 7);
  EXPECT_EQ(CSettingsFile(m_userSettingsPath).Language(), 0);
  auto* text = qobject_cast<QLabel*>(FindControl(Wizard().Page(PAGE_NODEVICE), 1008));
  EXPECT_EQ(text->text().toStdString(), Text(0, kStrNoDevice));
  // The repeated check now reads URL0 and finds 1.21: the badge when it ends, no offer message.
  EXPECT_TRUE(WaitUntil([&] { return WizardButton(IDC_SETTINGS)->ImageId() == 9004; }));
  // The condition never holds, so this simply pumps events for 100 ms and gives an unwanted
  // message time to open before the next check.
  WaitUntil([] { return false; }, 100);
  EXPECT_TRUE(none.Seen().empty());
  // Tooltips keep the language the program started with.
  EXPECT_EQ(WizardButton(IDC_HOME)->toolTip(), japaneseTip);

  Click(WizardButton(IDC_SETTINGS));
  ASSERT_TRUE(WaitForPage(PAGE_LANGUAGE));
  EXPECT_TRUE(WizardButton(IDC_TAB_UPDATE)->isVisibleTo(&Wizard()));
  EXPECT_TRUE(WizardButton(IDC_TAB_UPDATE)->isEnabled());
  EXPECT_EQ(WizardButton(IDC_TAB_LANGUAGE)->text().toStdString(), Text(0, kStrTabLanguage));
}

// The version server takes the request and answers only when the test releases it.
class WizardSlowServer : public WizardSettings {
 protected:
  // Everything is in place before the test makes the wizard, because the wizard is made with these
  // settings and HTTP waits. ServeNewerVersion first registers an immediate version file; the held
  // reply with the same content then takes its place.
  void SetUp() override {
    WizardSettings::SetUp();
    ServeNewerVersion();
    LoopbackHttpServer::Reply held =
        LoopbackHttpServer::Reply::Ok("[FWU]\r\nMajor=1\r\nMinor=21\r\nURL=" + m_server.Url("/news.html") +
                                      "\r\nSetupURL=" + m_server.Url("/Setup.sh") + "\r\n");
    // The reply leaves at ReleaseHeld(). Tests that release before the wizard starts get a server
    // that answers at once.
    held.holdUntilReleased = true;
    m_server.Serve("/version.ini", held);
    WriteSettings(SettingsText(0));
    // A wait nobody sits out: a window or a close that waited for it would hang the test.
    m_httpTiming.receiveTimeoutMs = 600000;
  }
};

TEST_F(WizardSlowServer, WindowAnswersWhileTheCheckWaitsAndOffersWhenTheServerAnswers) {
  ModalScript modals;
  modals.Then(ModalScript::ClickId(IDCANCEL));  // the offer's "OK"
  StartWizard();
  // Once the request has arrived, the check is known to be under way, so the clicks that follow
  // really happen while it waits.
  ASSERT_TRUE(m_server.WaitForRequests(1));
  EXPECT_TRUE(Wizard().isVisible());
  EXPECT_EQ(WizardButton(IDC_SETTINGS)->ImageId(), 9003);
  Click(WizardButton(IDC_SETTINGS));
  ASSERT_TRUE(WaitForPage(PAGE_LANGUAGE));
  // The wizard goes back before the release because the offer does not open over every page;
  // OfferWaitsUntilTheWizardIsBackHome covers that case.
  Click(WizardButton(IDC_HOME));
  ASSERT_TRUE(WaitForPage(PAGE_NODEVICE));
  EXPECT_TRUE(modals.Seen().empty());

  m_server.ReleaseHeld();
  ASSERT_TRUE(WaitForPage(PAGE_SELFUPDATE));
  ASSERT_EQ(modals.Seen().size(), 1u);
  EXPECT_TRUE(modals.Seen()[0].text.contains(QString::fromStdString(Text(0, kStrNewVersionReleased))));
  EXPECT_EQ(WizardButton(IDC_SETTINGS)->ImageId(), 9004);
}

TEST_F(WizardSlowServer, OfferWaitsUntilTheWizardIsBackHome) {
  // With a drive present the wizard starts on the home page instead of the no-device page, and the
  // confirmation page can be reached from there.
  WriteSimulation(DriveSection(0, "/dev/sdb", "0102") + kPowerMains);
  ModalScript modals;
  StartWizard();
  ASSERT_TRUE(WaitForPage(PAGE_HOME));
  Click(PageButton(PAGE_HOME, IDC_HOME_NEXT));
  ASSERT_TRUE(WaitForPage(PAGE_CONFIRM));
  m_server.ReleaseHeld();
  // The check has ended (the badge shows it), but no offer covers the confirmation page.
  ASSERT_TRUE(WaitUntil([&] { return WizardButton(IDC_SETTINGS)->ImageId() == 9004; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(modals.Seen().empty());
  EXPECT_EQ(Wizard().CurrentPage(), PAGE_CONFIRM);

  // The answer is queued only now, just before Cancel leaves the confirmation page and lets the
  // postponed offer open.
  modals.Then(ModalScript::ClickId(IDCANCEL));
  Click(PageButton(PAGE_CONFIRM, IDC_CONFIRM_CANCEL));
  ASSERT_TRUE(WaitForPage(PAGE_SELFUPDATE));
  ASSERT_EQ(modals.Seen().size(), 1u);
  EXPECT_TRUE(modals.Seen()[0].text.contains(QString::fromStdString(Text(0, kStrNewVersionReleased))));
}

TEST_F(WizardSlowServer, OfferReachesTheWizardRunningModally) {
  m_server.ReleaseHeld();
  // MakeWizard, not StartWizard: the wizard is neither initialised nor shown before Startup
  // receives it.
  MakeWizard();
  CParvelinApp::Environment environment;
  environment.instanceName = Wizard().Options().instanceName;
  // The system and administrator checks are answered here, so the test does not depend on the
  // machine or account it runs under.
  environment.isSupportedOS = [] { return true; };
  environment.isAdministrator = [] { return true; };
  ModalScript modals;
  // The wizard is itself a modal dialog here, so answers are bound to class names. The wizard
  // passes unanswered while the offer's answer is first in the queue; after that, the second
  // answer closes it.
  modals.Then(ModalScript::ClickId(IDCANCEL), kMsgDlg);  // the offer's "OK"
  modals.Then([](QWidget* wizard) { Click(FindControl(wizard, IDC_CLOSE)); }, "cobaltix::CParvelinDlg");
  // Returns only after the wizard has been closed, which is why every expectation stands below it
  // and the answers had to be queued above.
  CParvelinApp::Startup(Wizard(), environment);
  ASSERT_EQ(modals.SeenOf(kMsgDlg).size(), 1u);
  EXPECT_TRUE(modals.SeenOf(kMsgDlg)[0].text.contains(QString::fromStdString(Text(0, kStrNewVersionReleased))));
  EXPECT_EQ(Wizard().CurrentPage(), PAGE_SELFUPDATE);
}

TEST_F(WizardSlowServer, SecondStartIsAnsweredWhileTheCheckWaits) {
  // This changes the environment of the whole test process, not just of this test. With both
  // variables gone, nothing here looks like an SSH session.
  unsetenv("SSH_CONNECTION");
  unsetenv("SSH_CLIENT");
  ModalScript modals;
  StartWizard();
  ASSERT_TRUE(m_server.WaitForRequests(1));
  std::string name = Wizard().Options().instanceName;
  // The second start runs on its own thread, while get() blocks this one without pumping events.
  // CheckInstance therefore has to come back without the wizard's event loop turning. The name is
  // copied into the lambda, so that thread does not touch the wizard for it.
  EXPECT_EQ(std::async(std::launch::async, [name] { return CParvelinApp::CheckInstance(name); }).get(),
            kInstanceActivated);
  EXPECT_TRUE(modals.Seen().empty());
  EXPECT_FALSE(Wizard().HasEnded());
}

TEST_F(WizardSlowServer, ClosingDoesNotWaitForTheServer) {
  ModalScript modals;
  StartWizard();
  ASSERT_TRUE(m_server.WaitForRequests(1));
  Click(WizardButton(IDC_CLOSE));
  // Checked directly, without a wait of its own: the click itself has to end the wizard although
  // the request is still open.
  ASSERT_TRUE(Wizard().HasEnded());
  // Done here rather than left to TearDown, so that the events pumped next include whatever the
  // worker left queued, while the script can still record a dialog. A join that sat out the
  // receive wait would take 600000 ms, ten minutes.
  m_wizard.reset();  // joins the cancelled worker
  QCoreApplication::processEvents();
  EXPECT_TRUE(modals.Seen().empty());
}

TEST_F(WizardSlowServer, ApplyOnTheLanguagePageChecksInTheBackground) {
  m_server.ReleaseHeld();  // the start-up check answers at once
  ModalScript modals;
  // A single answer, for the offer at start-up. The count at the end shows that the cancelled
  // second check brought no further dialog.
  modals.Then(ModalScript::ClickId(IDCANCEL));
  StartWizard();
  ASSERT_TRUE(WaitForPage(PAGE_SELFUPDATE));
  // The language's address now points at a server that never answers.
  LoopbackHttpServer silent;
  LoopbackHttpServer::Reply never = LoopbackHttpServer::Reply::Ok("");
  never.stallBeforeReply = true;
  silent.Serve("/version.ini", never);
  // Written while the wizard is running. The request that reaches the silent server below shows
  // that Apply works with the new address, not the one read at start.
  WriteSettings("[Cobaltix]\nLanguage=0\nURL0=" + silent.Url("/version.ini") + "\n");
  Click(WizardButton(IDC_TAB_LANGUAGE));
  ASSERT_TRUE(WaitForPage(PAGE_LANGUAGE));
  Click(PageButton(PAGE_LANGUAGE, IDC_LANG_APPLY));
  // The page changes although the new check can get no answer, so Apply does not wait for the
  // check's result.
  ASSERT_TRUE(WaitForPage(PAGE_NODEVICE));
  ASSERT_TRUE(silent.WaitForRequests(1));
  // The window answers meanwhile; closing cancels the check.
  Click(WizardButton(IDC_SETTINGS));
  ASSERT_TRUE(WaitForPage(PAGE_LANGUAGE));
  Click(WizardButton(IDC_CLOSE));
  ASSERT_TRUE(Wizard().HasEnded());
  // Ends the wizard while the silent server still exists; as a local, that server goes away at the
  // end of this test.
  m_wizard.reset();
  EXPECT_EQ(modals.Seen().size(), 1u);
}

TEST_F(WizardSettings, OfferDeclinedWithEscapeKeepsThePage) {
  ServeNewerVersion();
  WriteSettings(SettingsText(0));
  ModalScript offer;
  offer.Then([](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
  StartWizard();
  ASSERT_TRUE(WaitUntil([&] { return offer.Done() && NoModalOpen(); }));
  // Pumps events for another 50 ms, so that a page change wrongly triggered by Escape would show
  // before the page is checked.
  WaitUntil([] { return false; }, 50);
  EXPECT_EQ(Wizard().CurrentPage(), PAGE_NODEVICE);
  EXPECT_TRUE(Wizard().State().m_bPollDevices);
}

TEST_F(WizardSettings, SelfUpdatePageShowsBothVersionsAndDetailOpensThePage) {
  ServeNewerVersion();
  WriteSettings(SettingsText(0));
  AcceptOffer();
  EXPECT_EQ(qobject_cast<QLabel*>(FindControl(Wizard().Page(PAGE_SELFUPDATE), IDC_SELFUPDATE_CURRENT))->text(), "1.20");
  EXPECT_EQ(qobject_cast<QLabel*>(FindControl(Wizard().Page(PAGE_SELFUPDATE), IDC_SELFUPDATE_LATEST))->text(), "1.21");
  // The minor number is padded to two digits, so version 1.5 reads 1.05 and cannot be taken for
  // 1.50.
  EXPECT_EQ(FormatVersion(1, 5), "1.05");
  Click(PageButton(PAGE_SELFUPDATE, IDC_SELFUPDATE_DETAIL));
  // The opener only records the address, which must be the URL entry of the version file
  // unchanged.
  ASSERT_EQ(m_opener.opened.size(), 1u);
  EXPECT_EQ(m_opener.opened[0], m_server.Url("/news.html"));
  EXPECT_EQ(Wizard().CurrentPage(), PAGE_SELFUPDATE);
}

TEST_F(WizardSettings, VersionValuesKeepASpaceFromTheirLabelsInEveryLanguage) {
  StartWizard();
  CWizardPage* page = Wizard().Page(PAGE_SELFUPDATE);
  for (int language = 0; language < kLanguageCount; ++language) {
    SCOPED_TRACE(language);
    Wizard().SetLanguage(language);
    // Brings the page's labels into the language just set; the measurements below rely on these
    // texts.
    page->RefreshTexts();
    const QFontMetrics metrics(Wizard().TextFont());
    const int space = metrics.horizontalAdvance(QLatin1Char(' '));
    int narrowest = INT_MAX;
    for (auto [labelId, valueId] : {std::pair{IDC_SELFUPDATE_CURRENT_LABEL, IDC_SELFUPDATE_CURRENT},
                                    std::pair{IDC_SELFUPDATE_LATEST_LABEL, IDC_SELFUPDATE_LATEST}}) {
      auto* label = qobject_cast<QLabel*>(FindControl(page, labelId));
      QWidget* value = FindControl(page, valueId);
      // The end of the text, not of the label widget, since the widget may be wider. Say two
      // labels start at 20 with texts 80 and 60 wide, the values start at 104 and a space is 4
      // wide: the texts end at 100 and 80, the gaps are 4 and 24, and the narrowest equals the
      // space.
      int textEnd = label->x() + metrics.horizontalAdvance(label->text());
      EXPECT_LE(textEnd, label->x() + label->width()) << "the label shows its whole text";
      narrowest = std::min(narrowest, value->x() - textEnd);
    }
    // Only the narrowest gap must be exactly one space; the value beside a shorter label may stand
    // further off.
    EXPECT_EQ(narrowest, space);
  }
}

TEST_F(WizardSettings, DownloadCancelledReturnsSilently) {
  ServeNewerVersion();
  // The installer dribbles in, so Cancel comes while it downloads.
  LoopbackHttpServer::Reply slow = LoopbackHttpServer::Reply::Ok(std::string(200000, 'x'));
  // At 1000 bytes every 20 ms, the 200000 bytes take about 4 seconds, which leaves time to cancel
  // midway. The body does not fit the signature served earlier, but the download is cancelled
  // before it is complete.
  slow.piecesAfter = 1000;
  slow.pieceSize = 1000;
  slow.pieceDelay = std::chrono::milliseconds(20);
  m_server.Serve("/Setup.sh", slow);
  WriteSettings(SettingsText(0));
  AcceptOffer();
  ModalScript modals;
  modals.Then(
      [](QWidget* dialog) {
        auto* bar = static_cast<skin::CProgressCtrlEx*>(FindControl(dialog, IDC_DOWNLOAD_PROGRESS));
        // Pumps events from inside the script's answer, with the dialog still open, so the
        // download goes on until the bar has moved. Cancel then falls between the first progress
        // and the end.
        WaitUntil([&] { return bar->value() > 0; });
        EXPECT_LT(bar->value(), 100);
        Click(FindControl(dialog, IDC_DOWNLOAD_CANCEL));
      },
      "cobaltix::CProgDlg");
  Click(PageButton(PAGE_SELFUPDATE, IDC_SELFUPDATE_UPDATE));
  ASSERT_TRUE(WaitUntil([&] { return modals.Done() && NoModalOpen(); }, 10000));
  EXPECT_TRUE(modals.SeenOf(kMsgDlg).empty());
  EXPECT_EQ(Wizard().CurrentPage(), PAGE_SELFUPDATE);
  EXPECT_FALSE(Wizard().HasEnded());
  EXPECT_TRUE(Wizard().State().m_bPollDevices);
  EXPECT_TRUE(m_starter.starts.empty());
}

TEST_F(WizardSettings, CancelAtTheStartOfTheDownloadEndsIt) {
  ServeNewerVersion();
  // The installer server never answers and the receive wait is endless: only Cancel ends it.
  LoopbackHttpServer::Reply never = LoopbackHttpServer::Reply::Ok("never");
  never.stallBeforeReply = true;
  m_server.Serve("/Setup.sh", never);
  // Set before AcceptOffer, which makes the wizard with this timing. Ten minutes is far beyond the
  // 20 seconds allowed below, so a timeout cannot pass for a working Cancel.
  m_httpTiming.receiveTimeoutMs = 600000;
  WriteSettings(SettingsText(0));
  AcceptOffer();
  ModalScript modals;
  // Unlike the test before, this one clicks without waiting for progress, since no byte of the
  // installer ever arrives.
  modals.Then(ModalScript::ClickId(IDC_DOWNLOAD_CANCEL), "cobaltix::CProgDlg");
  Click(PageButton(PAGE_SELFUPDATE, IDC_SELFUPDATE_UPDATE));
  ASSERT_TRUE(WaitUntil([&] { return modals.Done() && NoModalOpen(); }, 20000));
  EXPECT_TRUE(modals.SeenOf(kMsgDlg).empty());
  EXPECT_EQ(Wizard().CurrentPage(), PAGE_SELFUPDATE);
  EXPECT_TRUE(Wizard().State().m_bPollDevices);
  EXPECT_TRUE(m_starter.starts.empty());
}

TEST_F(WizardSettings, DownloadFailingTellsFailure) {
  ServeNewerVersion();
  // The reply names no content length and the body ends with the connection, so the wizard cannot
  // know that it got the whole installer; this must count as a failure.
  m_server.Serve("/Setup.sh", LoopbackHttpServer::Reply::WithHeaders({"Connection: close"}, "no length"));
  WriteSettings(SettingsText(0));
  AcceptOffer();
  ModalScript modals;
  // Bound to the message class, so the progress dialog that opens first passes without using up
  // the answer.
  modals.Then(ModalScript::ClickId(IDCANCEL), kMsgDlg);
  Click(PageButton(PAGE_SELFUPDATE, IDC_SELFUPDATE_UPDATE));
  ASSERT_TRUE(WaitUntil([&] { return modals.Done() && NoModalOpen(); }, 10000));
  ASSERT_EQ(modals.SeenOf(kMsgDlg).size(), 1u);
  EXPECT_TRUE(modals.SeenOf(kMsgDlg)[0].text.contains(QString::fromStdString(Text(0, kStrSelfUpdateFailed))));
  EXPECT_EQ(Wizard().CurrentPage(), PAGE_SELFUPDATE);
  EXPECT_FALSE(Wizard().HasEnded());
  EXPECT_TRUE(m_starter.starts.empty());
}

TEST_F(WizardSettings, BadSignatureIsNeverStarted) {
  ServeNewerVersion();
  // Signed by a stranger: a valid signature, but not under the configured CA.
  TestPki::Identity strangerRoot = TestPki::MakeRoot("Stranger CA");
  // Same publisher name and, below, the same installer bytes: the chain to a foreign root is all
  // that can make the check fail.
  TestPki::Identity stranger = TestPki::MakeLeaf(strangerRoot, {kPublisher});
  m_server.Serve("/Setup.sh.p7s", LoopbackHttpServer::Reply::Ok(TestPki::SignDetached(stranger, m_installer)));
  WriteSettings(SettingsText(0));
  AcceptOffer();
  ModalScript modals;
  modals.Then(ModalScript::ClickId(IDCANCEL), kMsgDlg);
  Click(PageButton(PAGE_SELFUPDATE, IDC_SELFUPDATE_UPDATE));
  ASSERT_TRUE(WaitUntil([&] { return modals.Done() && NoModalOpen(); }, 10000));
  ASSERT_EQ(modals.SeenOf(kMsgDlg).size(), 1u);
  EXPECT_TRUE(modals.SeenOf(kMsgDlg)[0].text.contains(QString::fromStdString(Text(0, kStrSelfUpdateFailed))));
  EXPECT_TRUE(m_starter.starts.empty());
  EXPECT_FALSE(Wizard().HasEnded());
  // Nothing of the download is left behind.
  EXPECT_TRUE(std::filesystem::is_empty(m_dir / "tmp"));
}

TEST_F(WizardSettings, VerifiedInstallerStartsWithDashPAndTheWizardEnds) {
  ServeNewerVersion();
  WriteSettings(SettingsText(0));
  AcceptOffer();
  ModalScript modals;
  // No answer is queued, so a message box would be recorded and fail the last expectation instead
  // of being clicked away.
  Click(PageButton(PAGE_SELFUPDATE, IDC_SELFUPDATE_UPDATE));
  ASSERT_TRUE(WaitUntil([&] { return Wizard().HasEnded(); }, 10000));
  ASSERT_EQ(m_starter.starts.size(), 1u);
  EXPECT_EQ(m_starter.starts[0].args, std::vector<std::string>{"-P"});
  // Compares the started program's content with the bytes served, so a right argument alone is not
  // enough.
  EXPECT_EQ(m_starter.starts[0].content, m_installer);
  EXPECT_TRUE(modals.SeenOf(kMsgDlg).empty());
}

// The service's way (real drives): the wizard hands over the installer it checked and its
// signature and starts nothing itself; the service's refusal shows the designed failure.
class HandingOverStarter : public IInstallerStarter {
 public:
  explicit HandingOverStarter(StepResult answer) : m_answer(std::move(answer)) {}
  // Records both files and returns the prepared answer. The descriptors are read but not closed
  // here; they stay the caller's.
  StepResult StartInstaller(int installerFd, int signatureFd, const std::string&) override {
    installer = ReadAll(installerFd);
    signature = ReadAll(signatureFd);
    ++calls;
    return m_answer;
  }
  int calls = 0;
  std::string installer;
  std::string signature;

 private:
  // Reads from the start of the file whatever the descriptor's position is, and leaves that
  // position unmoved, because pread takes its own offset: the bytes gathered so far. A file of
  // 10000 bytes gives 4096, 4096 and 1808 bytes, then 0, which ends the loop. An error ends it
  // too, with what was read until then. The descriptor must be seekable, so a pipe would yield
  // nothing.
  static std::string ReadAll(int fd) {
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(data.size()))) > 0) data.append(buffer, n);
    return data;
  }
  StepResult m_answer;
};

// The parameter says whether the service starts the installer (true) or refuses it (false).
class WizardHandsOverTheInstaller : public WizardSettings, public testing::WithParamInterface<bool> {};

TEST_P(WizardHandsOverTheInstaller, ToTheServiceAndStartsNothingItself) {
  const bool serviceStarts = GetParam();
  HandingOverStarter service(serviceStarts ? StepResult(status::kSuccess)
                                           : StepResult(StepStatus::kNotAuthorized, "refused by polkit"));
  // Set before AcceptOffer makes the wizard, so that this starter is the one it is given.
  m_installerStarter = &service;
  ServeNewerVersion();
  WriteSettings(SettingsText(0));
  AcceptOffer();
  ModalScript modals;
  // Only the refusal brings a message to answer. In the other case the queue stays empty, and a
  // message would be recorded as unexpected.
  if (!serviceStarts) modals.Then(ModalScript::ClickId(IDCANCEL), kMsgDlg);
  Click(PageButton(PAGE_SELFUPDATE, IDC_SELFUPDATE_UPDATE));
  if (serviceStarts) {
    ASSERT_TRUE(WaitUntil([&] { return Wizard().HasEnded(); }, 10000));
    EXPECT_TRUE(modals.SeenOf(kMsgDlg).empty());
  } else {
    ASSERT_TRUE(WaitUntil([&] { return modals.Done() && NoModalOpen(); }, 10000));
    ASSERT_EQ(modals.SeenOf(kMsgDlg).size(), 1u);
    EXPECT_TRUE(modals.SeenOf(kMsgDlg)[0].text.contains(QString::fromStdString(Text(0, kStrSelfUpdateFailed))));
    EXPECT_FALSE(Wizard().HasEnded());
  }
  // Holds for both outcomes: one handover with the checked bytes and a signature, and after a
  // refusal neither a second try nor a start by the wizard itself.
  EXPECT_EQ(service.calls, 1);
  EXPECT_EQ(service.installer, m_installer);
  EXPECT_FALSE(service.signature.empty());
  EXPECT_TRUE(m_starter.starts.empty());
}

// Bool() supplies false and then true, so the refusal runs as case 0 and the start as case 1.
INSTANTIATE_TEST_SUITE_P(StartedOrRefused, WizardHandsOverTheInstaller, testing::Bool());

}  // namespace
}  // namespace cobaltix::test
