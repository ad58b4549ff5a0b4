// The simulated adapter: takes the bytes the tool writes and gives the bytes
// the adapter answers, keeping its flash, board record, UART speed, restart
// timer and fault switches. It owns no clock: every call says what time it
// is (seconds on any monotonic scale), so front ends may run it on the wall
// clock or on a virtual one. Not thread-safe; one front end drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "aux/bytes.h"
#include "core/answer_encoder.h"
#include "core/board_record.h"
#include "core/command_history.h"
#include "core/command_receiver.h"
#include "core/faults.h"
#include "core/line_damage.h"
#include "core/serial_api_hook.h"
#include "core/sim_config.h"
#include "core/sparse_flash.h"

namespace tav::sim {

enum class LineMode { Hci, SerialApi };

struct LinkCutRecord {
    size_t session = 0;  // from 1
    size_t afterCommands = 0;
    bool operator==(const LinkCutRecord&) const = default;
};

// Link cuts kept in linkCuts(); all are counted.
inline constexpr size_t kKeptLinkCuts = 1024;

class AdapterSimulator {
  public:
    explicit AdapterSimulator(SimConfig config = {});

    // Bytes from the tool that arrived at time now; gives the adapter's
    // answer bytes. hostBaud is the speed the tool's side runs at, where the
    // front end knows it: with strictLineSpeed, input at another speed than
    // the adapter's is not heard.
    Bytes receive(ByteView bytes, double now, std::optional<int> hostBaud = std::nullopt);
    // Output that time alone produces, up to now.
    Bytes poll(double now);
    // When poll will next have output; none when only input brings any.
    std::optional<double> nextEventTime() const;

    // Restarting: input is not heard until the adapter is back.
    bool silent(double now) const { return now < silentUntil_; }
    // The UART speed the adapter runs at now.
    int lineSpeed() const { return lineSpeed_; }
    LineMode mode() const { return mode_; }

    // The last config.commandHistory commands heard, oldest first; history()
    // also counts every command heard.
    const std::deque<ReceivedCommand>& commands() const { return history_.kept(); }
    const CommandHistory& history() const { return history_; }
    const SparseFlash& flash() const { return flash_; }
    const BoardRecord& board() const { return board_; }
    // A speed set by the UART command, taken at the next reset.
    std::optional<uint32_t> pendingLineSpeed() const { return pendingLineSpeed_; }
    // The last radio test command's arguments.
    std::optional<RadioTestRequest> radioTest() const { return radioTest_; }
    // Restarts begun by an update trigger (or a soft reset that installs).
    size_t restarts() const { return restarts_; }
    // Input bytes the adapter never heard: sent while it was restarting, after
    // a reset command in the same write, or at the wrong speed.
    size_t unheardBytes() const { return unheardBytes_; }
    const CommandReceiver& receiver() const { return receiver_; }

    // After a link cut: input is not heard and nothing is answered until the
    // next session. The front end takes its side of the line down too.
    bool linkDown() const { return linkDown_; }
    // A new connection of the line: the pty front end calls it once it has
    // replaced a hung-up pseudo-terminal, the in-process backend at every
    // open. Brings a cut line back up. A session that has seen no command and
    // no cut is not counted again.
    void beginSession();
    // Sessions so far, the current one included.
    size_t sessions() const { return sessions_; }
    // The session, from 1, in which commands()[index] arrived.
    size_t sessionOf(size_t index) const { return history_.sessionOf(index); }
    // The last kKeptLinkCuts link cuts, oldest first.
    const std::vector<LinkCutRecord>& linkCuts() const { return linkCuts_; }
    // Every link cut so far, kept or not.
    size_t linkCutCount() const { return linkCutCount_; }

    // Damage done to each direction of the line so far.
    const DamageCounts& answerDamage() const { return answerDamage_.counts(); }
    const DamageCounts& commandDamage() const { return commandDamage_.counts(); }

    FaultSwitches& faults() { return faults_; }
    void setSerialApiFactory(SerialApiFactory factory) { serialApiFactory_ = std::move(factory); }

  private:
    enum class Effect { None, Reset, Restart };
    enum class VersionField { Sdk, Bootloader, Se };
    struct Outcome {
        PlannedAnswer answer;
        Effect effect = Effect::None;
        VersionField version = VersionField::Sdk;
    };

    Bytes hear(ByteView bytes, double now, std::optional<int> hostBaud);
    Bytes answerHci(ByteView bytes, double now);
    bool cutDue() const;
    bool damaging() const;
    void cutLink();
    // Handles one complete command; gives its answer bytes and whether the
    // adapter went through a reset.
    bool handle(const HciCommand& command, double now, Bytes& out);
    Outcome execute(uint16_t opcode, ByteView arguments);
    Outcome flashWrite(ByteView arguments);
    Outcome softReset();
    Outcome trigger(uint16_t opcode, VersionField version);
    Outcome uart(ByteView arguments);
    Outcome radioTestCommand(ByteView arguments);
    void resetState();
    void restart(VersionField version, double now);

    SimConfig config_;
    BoardRecord board_;
    CommandReceiver receiver_;
    SparseFlash flash_;
    FaultSwitches faults_;
    CommandHistory history_;
    int lineSpeed_;
    LineMode mode_ = LineMode::Hci;
    std::optional<uint32_t> pendingLineSpeed_;
    std::optional<RadioTestRequest> pendingRadioTest_;
    std::optional<RadioTestRequest> radioTest_;
    bool imagePending_ = false;  // flash written since the last reset
    double silentUntil_ = -std::numeric_limits<double>::infinity();
    size_t restarts_ = 0;
    size_t unheardBytes_ = 0;
    SerialApiFactory serialApiFactory_;
    std::unique_ptr<SerialApiSide> serialApi_;
    size_t sessions_ = 1;
    size_t sessionCommands_ = 0;
    int cutsLeft_ = 0;  // negative: every session
    bool linkDown_ = false;
    std::vector<LinkCutRecord> linkCuts_;
    size_t linkCutCount_ = 0;
    LineDamager answerDamage_;
    LineDamager commandDamage_;
};

}  // namespace tav::sim
