// cobaltix-cli scan: runs the drive enumeration and lists every candidate.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "cli/JsonWriter.h"
#include "cli/TerminalText.h"
#include "device/CAtaDevice.h"
#include "device/DriveEnumeration.h"
#include "device/DriveIdentity.h"
#include "platform/Platform.h"

namespace cobaltix::cli {

namespace {

struct ScanRow {
  std::string devicePath;
  std::string vid;
  std::string pid;
  std::string friendlyName;
  std::string model;
  std::string revision;
  std::vector<std::string> volumes;
  uint32_t driveMask = 0;
  std::string displayName;
};

std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : separator) + p;
  return out;
}

ScanRow MakeRow(const DEVICE_INFO& info) {
  ScanRow row;
  row.devicePath = std::string(info.UsbInfo.DevicePath, strnlen(info.UsbInfo.DevicePath, kMaxPathChars));
  row.vid = Hex(info.UsbInfo.Vid, 4);
  row.pid = Hex(info.UsbInfo.Pid, 4);
  row.friendlyName = std::string(info.UsbInfo.FriendlyName, strnlen(info.UsbInfo.FriendlyName, kMaxPathChars));
  const DriveIdentity identity = ReadDriveIdentity(info.IdentifyData);
  row.model = identity.model;
  row.revision = identity.revision;
  row.volumes = VolumeNamesOfMask(row.devicePath, info.DriveMask);
  row.driveMask = info.DriveMask;
  GetDeviceDisplayName(info, row.displayName);
  return row;
}

void PrintJson(const std::vector<ScanRow>& rows) {
  JsonWriter json;
  json.BeginObject();
  json.BeginArray("devices");
  for (const ScanRow& row : rows) {
    json.BeginObject();
    json.String("devicePath", row.devicePath);
    json.String("vid", row.vid);
    json.String("pid", row.pid);
    json.String("friendlyName", row.friendlyName);
    json.String("model", row.model);
    json.String("revision", row.revision);
    json.BeginArray("volumes");
    for (const std::string& volume : row.volumes) json.String({}, volume);
    json.EndArray();
    json.Number("driveMask", row.driveMask);
    json.String("displayName", row.displayName);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  std::printf("%s\n", json.Text().c_str());
}

void PrintTable(const std::vector<ScanRow>& rows) {
  if (rows.empty()) {
    std::printf("No supported drive found.\n");
    return;
  }
  std::vector<std::vector<std::string>> table = {
      {"DEVICE", "VID", "PID", "MODEL", "REVISION", "VOLUMES", "DRIVEMASK", "FRIENDLY NAME", "DISPLAY NAME"}};
  for (const ScanRow& row : rows) {
    table.push_back({Printable(row.devicePath), row.vid, row.pid, Printable(row.model), Printable(row.revision),
                     row.volumes.empty() ? "-" : Join(row.volumes, ","), "0x" + Hex(row.driveMask, 8),
                     Printable(row.friendlyName), Printable(row.displayName)});
  }
  std::vector<size_t> widths(table[0].size(), 0);
  for (const auto& line : table) {
    for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
  }
  for (const auto& line : table) {
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      if (i + 1 < line.size()) text += std::string(widths[i] - line[i].size() + 2, ' ');
    }
    std::printf("%s\n", text.c_str());
  }
}

}  // namespace

int RunScan(const Args& arguments) {
  Args args = arguments;
  const bool json = TakeFlag(args, "--json");
  if (!args.empty()) {
    std::fprintf(stderr, "usage: cobaltix-cli scan [--json]\n");
    return kExitUsage;
  }

  std::unique_ptr<Platform> platform = CreatePlatformFromEnvironment();
  VolumeTable table;
  std::vector<DEVICE_INFO> devices;
  EnumDevices(*platform, table, devices);

  std::vector<ScanRow> rows;
  for (const DEVICE_INFO& info : devices) rows.push_back(MakeRow(info));
  if (json) {
    PrintJson(rows);
  } else {
    PrintTable(rows);
  }
  if (rows.empty() && !platform->IsSimulated() && geteuid() != 0) {
    std::fprintf(stderr, "cobaltix-cli: drives can only be opened as root; run the scan as root to see them.\n");
  }
  return kExitOk;
}

}  // namespace cobaltix::cli
