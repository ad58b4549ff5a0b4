// The image file of an update: read whole, after checking that it is one
// (a regular file of 1 byte to BleClass::MAX_IMAGE_FILE_SIZE).
#pragma once

#include <optional>
#include <string>

#include "aux/bytes.h"

namespace tav {

// Why a file cannot be an image; nothing when it was read whole into data.
std::optional<std::string> readImageFile(const std::string& filename, Bytes& data);

}  // namespace tav
