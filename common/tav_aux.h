// Shared utilities: byte helpers, checksums, console status output, radio
// tables, the clock seam and the I/O exceptions.
#pragma once

#include "aux/bytes.h"
#include "aux/checksums.h"
#include "aux/clock.h"
#include "aux/console.h"
#include "aux/exceptions.h"
#include "aux/radio_tables.h"
#include "log/logging.h"
