#include "serial_api_bridge.h"

#include <memory>

namespace tav::sim {
namespace {

class SerialApiBridge final : public SerialApiSide {
  public:
    SerialApiBridge(const RadioTestRequest& request, const SerialApiAdapterOptions& options,
                    const SerialApiFaults& faults)
        : adapter_(RadioTestParams{request.mode, request.region, request.channel, request.power,
                                   request.durationMs},
                   options),
          interval_(options.notificationInterval > 0 ? options.notificationInterval : 0.05) {
        adapter_.faults() = faults;
    }

    Bytes receive(ByteView bytes, double now) override {
        started_ = true;
        lastPoll_ = now;
        return adapter_.receive(bytes, now);
    }
    Bytes poll(double now) override {
        lastPoll_ = now;
        return adapter_.poll(now);
    }
    // Packet reports come on their own in the modem mode; asking to be polled
    // a few times per report interval keeps them close to their due time.
    std::optional<double> nextEventTime() const override {
        if (!adapter_.isModem() || !started_ || adapter_.resetRequested())
            return std::nullopt;
        return lastPoll_ + interval_ / 4;
    }

  private:
    SerialApiAdapter adapter_;
    double interval_;
    bool started_ = false;
    double lastPoll_ = 0;
};

}  // namespace

SerialApiFactory makeSerialApiFactory(SerialApiAdapterOptions options, SerialApiFaults faults) {
    return [options, faults](const RadioTestRequest& request) -> std::unique_ptr<SerialApiSide> {
        return std::make_unique<SerialApiBridge>(request, options, faults);
    };
}

}  // namespace tav::sim
