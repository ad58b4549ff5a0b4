// An output file that appears only once it is complete: the data goes to a
// temporary file in the same folder, renamed over the final name at the end.
// Without commit() the temporary file is removed again, so a failed run
// leaves nothing behind, not even a half-written file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "aux/bytes.h"

namespace tav::pktav {

class PendingOutput {
  public:
    // Creates the temporary file; error() says why when that failed.
    explicit PendingOutput(std::filesystem::path final_path);
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    const std::optional<std::string>& error() const { return error_; }
    // For writers that open the file by name (libsrecord); empty on error.
    const std::filesystem::path& temporaryPath() const { return temporary_; }
    // Appends all of data to the temporary file.
    bool write(ByteView data);
    // Renames the temporary file over the final name.
    bool commit();

  private:
    bool fail(const std::string& what);

    std::filesystem::path final_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
    std::optional<std::string> error_;
};

// Writes data to path through a PendingOutput; the error, or nothing.
std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, ByteView data);

}  // namespace tav::pktav
