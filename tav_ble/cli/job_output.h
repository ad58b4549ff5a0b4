// What the host's tool writes to its standard output during a job, passed on
// to ours as it comes. Its console lines keep their look (line ends, tabs,
// the progress bar's carriage returns); only what could drive the terminal
// is escaped. Its --json lines pass line by line: the result line names the
// port and image as this side knows them (the -d text, the local file, not
// the host's device and temporary copy), and the transfer's progress is
// kept for a result this side may have to write itself.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "aux/bytes.h"

namespace tav::cli {

class JobOutput {
  public:
    struct LocalNames {
        std::string port;
        std::optional<std::string> imagePath;  // absolute
    };

    JobOutput(std::ostream& out, bool json, LocalNames names);

    void add(ByteView data);
    // Passes on a last line that came without its line end.
    void finish();

    // The host's tool wrote its --json result line.
    bool resultWritten() const { return resultWritten_; }
    // The bytes its last progress line said were written.
    std::optional<uint64_t> written() const { return written_; }

  private:
    void passJsonLine(std::string_view line);
    void write(std::string_view text);

    std::ostream& out_;
    bool json_;
    LocalNames names_;
    std::string pendingLine_;  // JSON: the line still without its end
    bool resultWritten_ = false;
    std::optional<uint64_t> written_;
};

}  // namespace tav::cli
