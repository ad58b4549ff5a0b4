// The Z-Wave Serial API link: frame layout and SerialAPICommand.
#pragma once

#include "sapi/sapi_frame.h"
#include "sapi/serial_api_command.h"
