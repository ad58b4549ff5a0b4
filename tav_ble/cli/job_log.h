// A job's log as the host's tool writes it, into this process's log. Each
// record starts with its level and its bare message between marks (see
// jobLogFormat); its line as the user's format made it follows. A record's
// lines go out as written, with only what could drive the terminal escaped,
// and its level and message reach the log's observer as a record of this
// process would: the failure summary repeats the host's reasons.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "aux/bytes.h"

namespace tav::cli {

class JobLog {
  public:
    // A message longer than this is not kept whole for the observer.
    static constexpr size_t MAX_MESSAGE_BYTES = 64 * 1024;

    void add(ByteView data);
    // Writes what is left: a last line without its end, a record cut short.
    void finish();

  private:
    void line(std::string_view line);

    std::string pending_;  // the start of a line still without its end
    // A record whose message runs over several lines (a hex dump), until
    // the mark that ends it.
    struct OpenRecord {
        int level;
        std::string message;
    };
    std::optional<OpenRecord> open_;
};

}  // namespace tav::cli
