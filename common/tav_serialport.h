// The serial port layer: Port, its backends and port naming.
#pragma once

#include "serialport/backend.h"
#include "serialport/port.h"
#include "serialport/port_naming.h"
