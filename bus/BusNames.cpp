/*
 * Translates between StepStatus and D-Bus error names, with one table serving both directions so
 * that they cannot drift apart. The way back also understands some of the bus's own errors.
 */
#include "bus/BusNames.h"

namespace cobaltix::bus {

namespace {

struct ErrorName {
  StepStatus code;
  const char* name;
};

constexpr ErrorName kErrors[] = {
    {StepStatus::kBusy, kErrorBusy},
    {StepStatus::kNotAuthorized, kErrorNotAuthorized},
    {StepStatus::kNoSuchDrive, kErrorNoSuchDrive},
    {StepStatus::kImageMismatch, kErrorImageMismatch},
    {StepStatus::kBadArgument, kErrorBadArgument},
    {StepStatus::kFailed, kErrorFailed},
};

// The bus's own errors that mean the service is not there to answer.
constexpr const char* kUnreachable[] = {
    "org.freedesktop.DBus.Error.ServiceUnknown",    "org.freedesktop.DBus.Error.NoReply",
    "org.freedesktop.DBus.Error.NameHasNoOwner",    "org.freedesktop.DBus.Error.Disconnected",
    "org.freedesktop.DBus.Error.Spawn.ChildExited", "org.freedesktop.DBus.Error.Spawn.ServiceNotFound",
    "org.freedesktop.DBus.Error.TimedOut"};

}  // namespace

const char* ErrorNameOf(StepStatus code) {
  for (const ErrorName& e : kErrors) {
    if (e.code == code) return e.name;
  }
  // A status without a row, such as kUnavailable, goes out as the general failure, so it comes
  // back as kFailed.
  return kErrorFailed;
}

// The service's own names are tried first, then the bus's; an unknown name ends as kFailed.
StepStatus StepStatusOf(const std::string& errorName) {
  for (const ErrorName& e : kErrors) {
    if (errorName == e.name) return e.code;
  }
  for (const char* name : kUnreachable) {
    if (errorName == name) return StepStatus::kUnavailable;
  }
  // This refusal comes from the bus's own policy, not from the service's check.
  if (errorName == "org.freedesktop.DBus.Error.AccessDenied") return StepStatus::kNotAuthorized;
  return StepStatus::kFailed;
}

}  // namespace cobaltix::bus
