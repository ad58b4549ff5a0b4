// The adapter's side of the line is untrusted: any bytes may arrive. Feeds
// them as the answer to a board-information request through the HCI reader,
// the vendor answer checks and the board record decoder.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ble.h"
#include "scripted_backend.h"
#include "virtual_clock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tav;
    test::VirtualClock clock;
    auto line = std::make_shared<test::ScriptedLine>();
    line->clock = &clock;
    // The first byte picks how the input is cut into reads.
    if (size > 0) {
        line->readSize = 1 + data[0] % 8;
        ++data;
        --size;
    }
    line->queue(Bytes(data, data + size));
    BleClass ble(
        [line](const std::string& name, int baud) {
            return std::make_unique<Port>(std::make_unique<test::ScriptedBackend>(line), name, baud,
                                          true);
        },
        clock);
    if (!ble.connect("fuzz"))
        return 0;
    // Read answers until the input is used up; each must end in bounded time.
    for (int i = 0; i < 8 && !line->input.empty(); ++i) {
        const auto info = ble.getBoardInfo();
        if (info && !info->chip_uuid)
            __builtin_trap();  // base fields always present
    }
    return 0;
}
