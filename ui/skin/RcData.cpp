#include "ui/skin/RcData.h"

#include <QByteArray>
#include <QFileInfo>
#include <QResource>
#include <QString>
#include <map>
#include <mutex>

// The skin's resources live in a static library: nothing else references their registration,
// so it is pulled in here, once, before the first lookup.
static void InitSkinResources() { Q_INIT_RESOURCE(cobaltix_skin); }

namespace cobaltix::skin {

void EnsureSkinResources() {
  static std::once_flag once;
  std::call_once(once, InitSkinResources);
}

namespace {

// Resources stored compressed are inflated once and kept, so that callers see the same
// "mapped for the life of the process" bytes as for stored ones.
const QByteArray& KeepInflated(const QString& path, const QResource& resource) {
  static std::mutex mutex;
  static std::map<QString, QByteArray> inflated;
  std::lock_guard lock(mutex);
  auto it = inflated.find(path);
  if (it == inflated.end()) it = inflated.emplace(path, resource.uncompressedData()).first;
  return it->second;
}

bool FindPath(const QString& path, const std::uint8_t** data, std::size_t* size) {
  QResource resource(path);
  if (!resource.isValid() || !QFileInfo(path).isFile()) return false;
  if (resource.compressionAlgorithm() == QResource::NoCompression) {
    *data = resource.data();
    *size = static_cast<std::size_t>(resource.size());
  } else {
    const QByteArray& bytes = KeepInflated(path, resource);
    *data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    *size = static_cast<std::size_t>(bytes.size());
  }
  return true;
}

}  // namespace

bool FindRcData(int id, const std::uint8_t** data, std::size_t* size) {
  if (id <= 0) return false;
  EnsureSkinResources();
  for (const char* suffix : {".png", ".rtf", ""}) {
    if (FindPath(QStringLiteral(":/rcdata/%1%2").arg(id).arg(QLatin1String(suffix)), data, size)) return true;
  }
  return false;
}

bool FindRcDataAtRatio(int id, int ratio, const std::uint8_t** data, std::size_t* size) {
  if (ratio == 1) return FindRcData(id, data, size);
  if (id <= 0 || ratio < 1) return false;
  EnsureSkinResources();
  return FindPath(QStringLiteral(":/rcdata/%1@%2x.png").arg(id).arg(ratio), data, size);
}

HResult LoadResourceStream(int id, std::unique_ptr<Private::MemoryStream>* stream) {
  return LoadResourceStream(id, 1, stream);
}

HResult LoadResourceStream(int id, int ratio, std::unique_ptr<Private::MemoryStream>* stream) {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  if (!stream || !FindRcDataAtRatio(id, ratio, &data, &size)) return kE_Fail;
  *stream = std::make_unique<Private::MemoryStream>(data, size);
  return kS_Ok;
}

}  // namespace cobaltix::skin
