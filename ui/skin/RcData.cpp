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

}  // namespace

bool FindRcData(int id, const std::uint8_t** data, std::size_t* size) {
  if (id <= 0) return false;
  EnsureSkinResources();
  for (const char* suffix : {".png", ".rtf", ""}) {
    const QString path = QStringLiteral(":/rcdata/%1%2").arg(id).arg(QLatin1String(suffix));
    QResource resource(path);
    if (!resource.isValid() || !QFileInfo(path).isFile()) continue;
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
  return false;
}

HResult LoadResourceStream(int id, std::unique_ptr<Private::MemoryStream>* stream) {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  if (!stream || !FindRcData(id, &data, &size)) return kE_Fail;
  *stream = std::make_unique<Private::MemoryStream>(data, size);
  return kS_Ok;
}

}  // namespace cobaltix::skin
