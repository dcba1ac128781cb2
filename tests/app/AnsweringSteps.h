#pragma once
// Drive steps that pass every call on to real ones, except the answers a test sets: what
// the system service says when polkit refuses the caller, or when it cannot be reached.
// A set answer is given without asking the steps behind it, so nothing reaches a drive.
#include <memory>
#include <optional>

#include "service/IDriveSteps.h"

namespace cobaltix::test {

class AnsweringSteps : public IDriveSteps {
 public:
  explicit AnsweringSteps(std::unique_ptr<IDriveSteps> inner) : m_inner(std::move(inner)) {}

  std::optional<StepResult> listAnswer;
  std::optional<StepResult> updateAnswer;

  StepResult ListDrives(DriveList& list) override;
  StepResult CheckDrive(const std::string& id, DriveCheck& check) override;
  StepResult UpdateDrive(const std::string& id, const std::string& imageSha256, const ProgressCallback& onProgress,
                         UpdateEnd& end) override;
  StepResult ReadHistory(HistoryListing& history) override;
  StepResult IdentifyDisk(const std::string& devicePath, DiskIdentity& identity) override;
  StepResult RecordInto(int fd, bool keepSerial) override;

 private:
  std::unique_ptr<IDriveSteps> m_inner;
};

}  // namespace cobaltix::test
