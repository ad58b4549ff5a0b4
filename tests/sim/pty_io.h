// Talking to tav_ble_sim through its pseudo-terminal with the tool's Port.
#pragma once

#include "aux/bytes.h"
#include "serialport/port.h"

namespace tav::test {

// Reads until n bytes came or a read comes back empty (the port's timeout).
inline Bytes readExactly(Port& port, size_t n) {
    Bytes out;
    while (out.size() < n) {
        const Bytes got = port.Read(n - out.size());
        if (got.empty())
            break;
        out.insert(out.end(), got.begin(), got.end());
    }
    return out;
}

}  // namespace tav::test
