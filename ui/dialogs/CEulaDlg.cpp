/*
 * Shows the licence text for the current language. Opening builds the controls once, fills in
 * texts and positions, then looks up the resource, attaches it to the member stream and lets the
 * RTF reader pull it in chunks into the view. The stream and the licence id keep the state of the
 * latest load.
 */
#include "ui/dialogs/CEulaDlg.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>

#include "common/CRtfReader.h"
#include "common/StringTable.h"
#include "ui/dialogs/CRtfView.h"
#include "ui/skin/RcData.h"

namespace cobaltix {

CEulaDlg::CEulaDlg(const CSkinContext& context, QWidget* parent) : CSkinDialog(context, parent) {}

int CEulaDlg::LicenceResourceId(int language) {
  return language >= 1 && language <= 7 ? kLicenceBase + language : kLicenceBase;
}

void CEulaDlg::OnInitDialog() {
  CSkinDialog::OnInitDialog();
  // The title doubles as the mark that the controls exist; a reopened dialog keeps them and their
  // connections.
  if (m_title == nullptr) {
    m_heading = CreateBodyStatic(kIdcHeading);
    m_heading->resize(530, 32);
    m_subheading = CreateBodyStatic(kIdcSubheading);
    m_subheading->resize(530, 24);
    m_text = new CRtfView(this);
    SetControlId(m_text, kIdcText);
    m_ok = CreatePushButton(kIdOk);
    m_title = CreateTitle();
    m_close = CreateCloseButton();
    connect(m_ok, &QAbstractButton::clicked, this, [this] { OnOK(); });
    // Ends with kIdOk, so a caller does not take closing for a refusal.
    connect(m_close, &QAbstractButton::clicked, this, [this] { EndDialog(kIdOk); });
    setTabOrder(m_text, m_ok);
    setTabOrder(m_ok, m_close);
  }
  SizeAndCentre(kWidth, kHeight);

  m_heading->setFont(m_context.LargeFont());
  m_subheading->setFont(m_context.TextFont());
  m_ok->setFont(m_context.TextFont());
  m_heading->setText(m_context.GetString(kStrEulaHeading));
  // Taken from the heading, so the heading's text must be set first.
  m_text->setAccessibleName(m_heading->text());
  m_subheading->setText(m_context.GetString(kStrEulaSubheading));

  m_imgBackground.Load(kImageBackground);
  m_ok->setText(m_context.GetString(kStrOk));

  PlaceCloseButton(m_close);
  MoveControl(m_ok, 555 - m_ok->width(), 505 - m_ok->height());
  MoveControl(m_heading, 25, 87);
  MoveControl(m_subheading, 25, 127);
  m_text->setGeometry(kTextRect);
  PlaceTitle(m_title, 25);

  LoadLicence();
  m_ok->setFocus();
}

void CEulaDlg::LoadLicence() {
  m_stream.Reset();
  m_nLicenceId = LicenceResourceId(m_context.Language());
  // Cleared first, so a failed lookup does not leave the previous language's licence on show.
  m_text->SetDocument(RtfDocument{});

  // A missing or empty resource leaves the view empty; the dialog still opens. The bytes are
  // read in place.
  const uint8_t* data = nullptr;
  size_t size = 0;
  // The length is passed on as 32 bits; a larger size would be cut by the cast, so it counts as
  // unusable.
  if (!skin::FindRcData(m_nLicenceId, &data, &size) || data == nullptr || size == 0 || size > UINT32_MAX) return;
  m_stream.Attach(data, static_cast<uint32_t>(size));
  m_text->SetDocument(CRtfReader::StreamIn(
      [this](uint8_t* buffer, uint32_t count) { return m_stream.Read(buffer, count); }, kStreamChunk));
}

void CEulaDlg::OnEraseBackground(QPainter& painter) {
  if (!m_imgBackground.IsLoaded()) CSkinDialog::OnEraseBackground(painter);
  m_imgBackground.Draw(painter, 0, 0);
}

void CEulaDlg::OnDestroy() { m_imgBackground.Free(); }

}  // namespace cobaltix
