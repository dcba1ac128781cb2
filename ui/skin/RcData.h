#pragma once
// Raw-data resources compiled into the program, addressed by integer id as ":/rcdata/<id>.png",
// ":/rcdata/<id>.rtf" or ":/rcdata/<id>". A missing id fails cleanly: nothing is created.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ui/skin/MemoryStream.h"

namespace cobaltix::skin {

// Registers the skin's compiled-in resources with Qt; every lookup here does it by itself. Call it
// before reading them by path (for example ":/icon/128.png" for the window icon).
void EnsureSkinResources();

inline constexpr const char* kAppIconPath = ":/icon/128.png";

// The bytes of resource `id`; false (and the out values untouched) when there is none. The bytes
// stay valid for the life of the process.
bool FindRcData(int id, const std::uint8_t** data, std::size_t* size);

// The bytes of picture `id` drawn for device pixel ratio `ratio` (":/rcdata/<id>@2x.png" for 2;
// ratio 1 is FindRcData); false when the skin has none at that ratio.
bool FindRcDataAtRatio(int id, int ratio, const std::uint8_t** data, std::size_t* size);

// A stream at position 0 over resource `id` (at `ratio`): S_OK, or E_FAIL with `stream` left untouched.
HResult LoadResourceStream(int id, std::unique_ptr<Private::MemoryStream>* stream);
HResult LoadResourceStream(int id, int ratio, std::unique_ptr<Private::MemoryStream>* stream);

}  // namespace cobaltix::skin
