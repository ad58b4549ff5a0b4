/*
 * Gathers characters one at a time, as the stream buffer sets no put area, and passes each
 * finished line to JavaScript without its newline.
 */
#include "event_channel.h"

#include <emscripten.h>

// clang-format off
EM_JS(void, tav_web_event, (const char* line, size_t size), {
    Module.tavWeb.event(UTF8ToString(line, size));
});
// clang-format on

namespace tav::web {

EventChannel::int_type EventChannel::overflow(int_type ch) {
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        pending_.push_back(traits_type::to_char_type(ch));
        if (ch == '\n')
            sendLines();
    }
    // Returning eof would report a failed write, so an eof argument becomes another value.
    return traits_type::not_eof(ch);
}

int EventChannel::sync() {
    sendLines();
    return 0;
}

// Whole lines only: an event is one JSON text.
void EventChannel::sendLines() {
    size_t start = 0;
    for (size_t end = pending_.find('\n'); end != std::string::npos;
         end = pending_.find('\n', start)) {
        tav_web_event(pending_.data() + start, end - start);
        start = end + 1;
    }
    // After "ab\ncd" start is 3: "cd" stays until its newline comes, even across a flush.
    pending_.erase(0, start);
}

}  // namespace tav::web
