// An adapter for the update flows whose behaviour the fuzz input chooses. It
// reads the HCI command packets the tool writes and answers each one in a
// form taken from the input: correctly, slowly, after line noise, not at all,
// or in a form the tool must refuse (failed Command Complete status, vendor
// error, wrong CRC, wrong opcode, wrong event, wrong packet count, cut short,
// a foreign probe text). It keeps a model of its flash and its versions, and
// notes when each command came, so the fuzz target can judge what the flow
// reported and how long it took.
//
// Bytes left unread from one answer are dropped when the next command comes:
// every answer the tool can take is then one the adapter meant for the
// command just written, and a success the flow reports must agree with the
// model.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "aux/bytes.h"
#include "scripted_backend.h"
#include "virtual_clock.h"

namespace tav::fuzz {

enum class UpdateCommand { Application, SecureElement };

// What the adapter says about itself in its board information record.
struct BoardState {
    uint64_t chip_uuid = 0x0011223344556677;
    uint32_t sdk_version = 0x02030003;
    uint32_t bootloader_version = 0x02030003;
    uint32_t se_version = 0x00010002;
    uint64_t time_stamp = 1700000000;
    uint8_t lock_status = 0;
    uint32_t image_base_min = 0x40000;
    uint32_t image_base_max = 0x7C000;
    uint16_t page_size = 0x2000;
    size_t recordLength = 46;  // answer data length; shorter records drop their tails
};

// A command as the adapter received it.
struct ReceivedCommand {
    uint16_t opcode = 0;
    Bytes parameters;  // after the CRC
    double at = 0;     // virtual time of the write
};

class FuzzedAdapter {
  public:
    // Slow answers cost at most this much virtual time per read.
    static constexpr double MAX_READ_DELAY = 0.5;
    static constexpr size_t MAX_COMMANDS = 4096;

    // Takes the board record from the input; everything after it chooses the
    // answers, one choice per command. An exhausted input answers correctly.
    FuzzedAdapter(FuzzedDataProvider& input, UpdateCommand command, test::ScriptedLine& line,
                  test::VirtualClock& clock);

    // Everything the tool writes comes through here.
    void onWrite(ByteView bytes);

    // One entry per board information request: the state it reported, or
    // none when the answer was one the tool must refuse or never got whole.
    const std::vector<std::optional<BoardState>>& boardAnswers() const { return boardAnswers_; }
    // The command meant to make the adapter install its image, if any came
    // (the adapter installs it unless it refused that command).
    const std::optional<ReceivedCommand>& trigger() const { return trigger_; }
    // True when the flash holds `image` from `start` on.
    bool flashHolds(uint32_t start, ByteView image) const;

  private:
    enum class Form : uint8_t {
        Normal,
        Slow,
        Noisy,
        HighBytes,
        Silent,
        CommandFailed,
        VendorFailed,
        BadCrc,
        WrongOpcode,
        WrongEvent,
        WrongCount,
        CutShort,
        ForeignText,
        kMaxValue = ForeignText,
    };

    void handle(uint16_t opcode, ByteView framed);
    // Traps when the command came later than the flow's waits allow.
    void checkTiming(uint16_t opcode, double now) const;
    // Traps on a command the update flow has no business sending, or one
    // sent in a form the vendor command set does not have.
    void checkCommand(const ReceivedCommand& command) const;
    void store(const ReceivedCommand& flashWrite);
    Bytes answerData(uint16_t opcode);
    void answer(uint16_t opcode, Form form);
    Bytes boardRecord() const;
    Form formFor(uint16_t opcode);
    void installNewVersion();

    FuzzedDataProvider& input_;
    UpdateCommand command_;
    test::ScriptedLine& line_;
    test::VirtualClock& clock_;
    BoardState state_;
    Bytes pending_;
    // The flash as the writes the adapter took, in order (a later write wins).
    struct FlashWrite {
        uint32_t address;
        Bytes data;
    };
    std::vector<FlashWrite> flashWrites_;
    std::vector<ReceivedCommand> commands_;
    std::vector<std::optional<BoardState>> boardAnswers_;
    std::optional<ReceivedCommand> trigger_;
};

// The longest one exchange may take, from its command to the next command:
// the answer timeout, a last read and the header read begun just before the
// deadline, and the pause between two probes of the update wait.
double exchangeBound(uint16_t opcode, double readTimeout);

}  // namespace tav::fuzz
