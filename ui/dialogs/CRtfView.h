#pragma once
// A read-only, scrollable, selectable view of an RTF document read by CRtfReader; it stands
// in for the licence dialog's rich-edit control.
#include <QTextEdit>

#include "common/CRtfReader.h"

namespace cobaltix {

class CRtfView : public QTextEdit {
  Q_OBJECT
 public:
  explicit CRtfView(QWidget* parent = nullptr);

  // Replaces the content with the document; an empty document leaves the view empty.
  void SetDocument(const RtfDocument& document);
  const RtfDocument& Document() const { return m_document; }

 private:
  RtfDocument m_document;
};

}  // namespace cobaltix
