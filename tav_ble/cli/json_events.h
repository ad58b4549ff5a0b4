// The --json report: JSON Lines on standard output in place of the console.
// Steps come from the console's step observer, the rest from the run's
// reporter hooks; the `result` line is written last from what the run
// reported and logged. tav_ble-events.schema.json describes every line.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "args.h"
#include "aux/clock.h"
#include "failure_summary.h"
#include "run_reporter.h"

namespace tav::cli {

class JsonEvents final : public RunReporter {
  public:
    // Watches the console's step lines until destruction and, unless
    // `besideConsole`, switches the console off (the events then take its
    // place on standard output). Progress is paced on `clock`, the flow's own.
    JsonEvents(std::ostream& out, const Args& args, Clock& clock, bool besideConsole = false);
    ~JsonEvents() override;
    JsonEvents(const JsonEvents&) = delete;
    JsonEvents& operator=(const JsonEvents&) = delete;

    void board(std::string_view when, const BoardInfo& info) override;
    void image(ByteView file) override;
    void transfer(uint64_t done, uint64_t total) override;
    void radioPacket(int channel_index, int rssi, ByteView data, int received) override;
    void radioUnknown(int failed) override;
    void outcome(std::string_view line) override;
    void startFailure(std::string_view reason) override;
    void baudrateFound(int baudrate) override;

    // What a transfer run elsewhere (a job at the host) had written when
    // this side lost sight of it.
    void writtenElsewhere(uint64_t bytes) { written_ = bytes; }

    // Writes the `result` line: `exitStatus` as the shell sees it, the
    // problems the run logged, its wall time.
    void finish(int exitStatus, bool wasInterrupted, const std::vector<LoggedProblem>& problems,
                double seconds);

  private:
    void step(const std::string& name, const std::string& status);
    void emit(const nlohmann::ordered_json& event);
    std::string statusWord(int exitStatus, bool wasInterrupted,
                           const std::vector<LoggedProblem>& problems) const;
    void putImage(nlohmann::ordered_json& result) const;

    std::ostream& out_;
    const Args& args_;
    Clock& clock_;
    const bool besideConsole_;
    std::optional<double> lastProgress_;  // when the last progress line was written
    uint64_t written_ = 0;
    std::optional<std::string> outcome_;
    std::optional<std::string> lastFailedStep_;  // the last step word other than OK
    std::optional<std::string> startFailure_;
    std::optional<int> baudrateFound_;  // -b auto
    // The image file's size and MD5 as the flow read it.
    struct LoadedImage {
        uint64_t bytes;
        std::string md5;
    };
    std::optional<LoadedImage> image_;
    std::optional<uint32_t> versionBefore_;
    std::optional<uint32_t> versionAfter_;
};

}  // namespace tav::cli
