/*
 * Forwards the drive steps to the wrapped object, while a test can replace the result of listing
 * and of updating. Both optionals are read at each call, so an answer may be set or reset between
 * calls.
 */
#include "tests/app/AnsweringSteps.h"

namespace cobaltix::test {

StepResult AnsweringSteps::ListDrives(DriveList& list) {
  if (listAnswer) {
    // Emptied so that a caller reusing its list does not see earlier drives beside the set answer.
    list = {};
    return *listAnswer;
  }
  return m_inner->ListDrives(list);
}

StepResult AnsweringSteps::CheckDrive(const std::string& id, DriveCheck& check) {
  return m_inner->CheckDrive(id, check);
}

StepResult AnsweringSteps::UpdateDrive(const std::string& id, const std::string& imageSha256,
                                       const ProgressCallback& onProgress, UpdateEnd& end) {
  if (updateAnswer) {
    // The end goes back to its defaults, and onProgress is not called on this path.
    end = {};
    return *updateAnswer;
  }
  return m_inner->UpdateDrive(id, imageSha256, onProgress, end);
}

StepResult AnsweringSteps::ReadHistory(HistoryListing& history) { return m_inner->ReadHistory(history); }

StepResult AnsweringSteps::IdentifyDisk(const std::string& devicePath, DiskIdentity& identity) {
  return m_inner->IdentifyDisk(devicePath, identity);
}

StepResult AnsweringSteps::RecordInto(int fd, bool keepSerial) { return m_inner->RecordInto(fd, keepSerial); }

}  // namespace cobaltix::test
