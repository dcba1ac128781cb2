#pragma once
// The drive steps' results as JSON documents: how the service sends them over D-Bus (one
// string argument each, so that a field added later breaks no caller) and how its client
// reads them back, and how the command line writes the same values in its own reports. A
// document that cannot be read gives false.
#include <string>

#include "common/JsonText.h"
#include "service/DriveStepTypes.h"

namespace cobaltix {

// {"supported", "offsetsSupported", "offsetsEnabled", "minBlocks", "maxBlocks"}, the limits
// null when the drive does not state them.
json::Value MicrocodeSupportToJson(const MicrocodeSupport& support);
MicrocodeSupport MicrocodeSupportFromJson(const json::Value& value);
// The word a check's outcome is sent and reported as ("available", "latest", ...).
const char* CheckOutcomeWord(CheckOutcome outcome);
// The word an update's end is sent and reported as ("updated", "onBattery", ...).
const char* UpdateOutcomeWord(UpdateOutcome outcome);

std::string DriveListToJson(const DriveList& list);
bool DriveListFromJson(const std::string& text, DriveList& list);
std::string DriveCheckToJson(const DriveCheck& check);
bool DriveCheckFromJson(const std::string& text, DriveCheck& check);
std::string UpdateEndToJson(const UpdateEnd& end);
bool UpdateEndFromJson(const std::string& text, UpdateEnd& end);
std::string HistoryListingToJson(const HistoryListing& history);
bool HistoryListingFromJson(const std::string& text, HistoryListing& history);
std::string DiskIdentityToJson(const DiskIdentity& identity);
bool DiskIdentityFromJson(const std::string& text, DiskIdentity& identity);

}  // namespace cobaltix
