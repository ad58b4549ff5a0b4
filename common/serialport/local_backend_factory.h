#pragma once

#include <memory>

#include "serialport/backend.h"

namespace tav {
std::unique_ptr<PortBackend> makeLocalBackend();
}
