// tav_ports [HOST]: lists the serial ports of this machine, or of the remote
// serial-port service at HOST[:PORT] (wss://HOST[:PORT] for TLS; the token
// and CA file come from the environment as for remote ports), with the USB
// identities that port aliases ("vidpid:", "uuid:") match against.
#include <iostream>
#include <optional>
#include <string>

#include "port_table.h"

int main(int argc, char** argv) {
    if (argc > 2 ||
        (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
        std::cerr << "usage: tav_ports [[wss://]HOST[:PORT]]\n";
        return argc > 2 ? 2 : 0;
    }
    std::optional<std::string> host;
    if (argc == 2)
        host = argv[1];
    std::cout << tav::formatPortTable(tav::portList(host));
    return 0;
}
