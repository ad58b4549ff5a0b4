// Joins the adapter's two voices: after a radio test command and the soft
// reset that follows it, the simulator hands the line to the Serial API side.
#pragma once

#include "core/serial_api_hook.h"
#include "serial_api_adapter.h"

namespace tav::sim {

// A factory that answers every radio test with a SerialApiAdapter set up
// with these options and faults.
SerialApiFactory makeSerialApiFactory(SerialApiAdapterOptions options = {},
                                      SerialApiFaults faults = {});

}  // namespace tav::sim
