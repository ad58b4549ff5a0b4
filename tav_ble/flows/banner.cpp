/*
 * Prints one line with the platform's name and MY_VERSION as four hex bytes, highest first, so
 * that 0x01020A0B reads 01.02.0A.0B.
 */
#include <cstdio>

#include "aux/platform_name.h"
#include "flow_steps.h"
#include "flows.h"
#include "version_text.h"

namespace tav {

int dummyFunc(const Args&, FlowEnv&) {
    char line[128];
    std::snprintf(line, sizeof line, "*** Platform: %s Version: %02X.%02X.%02X.%02X ***",
                  platformName().c_str(), (MY_VERSION >> 24) & 0xFF, (MY_VERSION >> 16) & 0xFF,
                  (MY_VERSION >> 8) & 0xFF, MY_VERSION & 0xFF);
    printLine(line);
    return EXIT_OK;
}

}  // namespace tav
