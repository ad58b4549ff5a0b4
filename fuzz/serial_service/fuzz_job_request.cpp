// A job request as a client may send it: any text. The service must answer
// it with a plan or a reason, never crash or hang; a plan it accepts must
// hold nothing that it refuses to run.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "job_request.h"
#include "remote/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tav::Json request = tav::parseWireJson(text);
    if (request.is_discarded())
        return 0;
    const auto params =
        request.is_object() && request.contains("params") ? request["params"] : request;
    const tav::service::JobRequestOutcome outcome = tav::service::parseJobRequest(params);
    if (outcome.plan.has_value() == !outcome.reason.empty())
        __builtin_trap();  // exactly one of a plan and a reason
    if (outcome.plan) {
        if (outcome.plan->device.find('@') != std::string::npos)
            __builtin_trap();  // a job never reaches past this machine
        const auto arguments = tav::service::jobArguments(*outcome.plan, "/tmp/image");
        if (arguments.size() < 3 || arguments[arguments.size() - 2] != "-d")
            __builtin_trap();
    }
    return 0;
}
