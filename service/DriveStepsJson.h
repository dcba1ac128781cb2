#pragma once
// The drive steps' results as JSON documents: how the service sends them over D-Bus (one
// string argument each, so that a field added later breaks no caller) and how its client
// reads them back. A document that cannot be read gives false.
#include <string>

#include "service/DriveStepTypes.h"

namespace cobaltix {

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
