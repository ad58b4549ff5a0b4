// tav_serial_service: the remote serial-port service that tav_ble's remote
// ports ("DEVICE@HOST:PORT") talk to.
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <iostream>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "aux/exceptions.h"
#include "log/logging.h"
#include "serial_service.h"
#include "service_notify.h"

int main(int argc, char** argv) {
    using namespace tav;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const service::OptionsOutcome outcome = service::parseServiceOptions(args);
    if (!outcome.options) {
        (outcome.status == 0 ? std::cout : std::cerr) << outcome.text;
        return outcome.status;
    }
    log::Settings settings;
    settings.level = outcome.options->logLevel;
    log::configure(settings);
    try {
        // Under systemd (Type=notify) NOTIFY_SOCKET says where to tell that
        // the service is ready, alive and stopping; without it nobody is told.
        const std::unique_ptr<service::ServiceNotifier> notifier =
            service::ServiceNotifier::fromEnvironment();
        service::SerialService service(*outcome.options, notifier.get());
        // Signals are taken on a thread of their own so that the service's
        // loop only ever sees an orderly stop request.
        boost::asio::io_context signals_loop;
        boost::asio::signal_set signals(signals_loop, SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code& ec, int) {
            if (!ec)
                service.stop();
        });
        std::thread signal_thread([&] { signals_loop.run(); });
        std::cout << "tav_serial_service listening on port " << service.port() << std::endl;
        service.run();
        signals_loop.stop();
        signal_thread.join();
    } catch (const std::exception& e) {
        std::cerr << "tav_serial_service: " << tav::failureText(e) << "\n";
        return 1;
    }
    return 0;
}
