#include "remote/job_messages.h"

#include "remote/base64.h"
#include "remote/remote_messages.h"

namespace tav {
namespace {

std::string eventText(const char* kind, ByteView bytes) {
    Json message = Json::object();
    message["job"] = kind;
    message["data"] = base64Encode(bytes);
    return wireJsonText(message);
}

std::optional<Bytes> dataOf(const Json& message) {
    const auto data = message.find("data");
    if (data == message.end() || !data->is_string())
        return std::nullopt;
    return base64Decode(data->get_ref<const std::string&>());
}

}  // namespace

std::string jobRequestText(const JobRequest& request) {
    Json params = Json::object();
    params["command"] = request.command;
    params["device"] = request.device;
    params["options"] = request.options;
    params["image_bytes"] = request.imageBytes;
    return requestText("job", params);
}

std::string imagePieceText(ByteView piece) {
    Json params = Json::object();
    params["data"] = base64Encode(piece);
    return requestText("image", params);
}

std::string cancelRequestText() {
    return requestText("cancel", Json::object());
}

std::string jobOutputText(ByteView bytes) {
    return eventText("output", bytes);
}

std::string jobLogText(ByteView bytes) {
    return eventText("log", bytes);
}

std::string jobEndText(int status, const std::optional<std::string>& reason) {
    Json message = Json::object();
    message["job"] = "end";
    message["status"] = status;
    if (reason)
        message["reason"] = *reason;
    return wireJsonText(message);
}

std::optional<JobEvent> parseJobEvent(const Json& message) {
    if (!message.is_object())
        return std::nullopt;
    const auto kind = message.find("job");
    if (kind == message.end() || !kind->is_string())
        return std::nullopt;
    JobEvent event;
    const std::string& name = kind->get_ref<const std::string&>();
    if (name == "output" || name == "log") {
        auto data = dataOf(message);
        if (!data)
            return std::nullopt;
        event.kind = name == "output" ? JobEvent::Kind::Output : JobEvent::Kind::Log;
        event.data = std::move(*data);
        return event;
    }
    if (name != "end")
        return std::nullopt;
    const auto status = message.find("status");
    if (status == message.end() || !status->is_number_integer())
        return std::nullopt;
    event.kind = JobEvent::Kind::End;
    event.status = status->get<int>();
    if (const auto reason = message.find("reason"); reason != message.end() && reason->is_string())
        event.reason = reason->get<std::string>();
    return event;
}

}  // namespace tav
