// Fault switches for tests: each armed rule spoils the adapter's next answers
// (to one opcode, or to any) in one way. The command itself is still carried
// out; only the answer on the line is affected.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tav::sim {

enum class Fault {
    Noise,           // noise bytes ahead of the event
    Silence,         // no answer at all
    WrongCrc,        // vendor answer CRC that does not match
    VendorStatus,    // non-zero vendor status
    CommandStatus,   // a Command Status event instead of Command Complete
    WrongOpcode,     // Command Complete for another opcode
    Truncated,       // the event's last byte is never sent
    CompleteStatus,  // non-zero Command Complete status byte
};
inline constexpr size_t kFaultKinds = 8;

// The faults' names on the simulator's command line and in its dump.
std::string_view faultName(Fault fault);
std::optional<Fault> faultByName(std::string_view name);

// Faults that need the vendor part of an answer (the soft reset's answer,
// a plain HCI Reset completion, has none).
bool needsVendorPart(Fault fault);

struct FaultRule {
    Fault fault = Fault::Silence;
    std::optional<uint16_t> opcode;  // none: answers to any command
    int answers = 1;                 // answers still to spoil; negative: all of them
};

class FaultSet {
  public:
    bool has(Fault fault) const { return set_[static_cast<size_t>(fault)]; }
    void add(Fault fault) { set_[static_cast<size_t>(fault)] = true; }
    bool empty() const;

  private:
    std::array<bool, kFaultKinds> set_{};
};

// Cuts the line the way a pulled cable or an unplugged USB serial adapter
// does: once afterCommands commands of a session have been carried out, the
// next byte from the tool takes the line down. From then on nothing is heard
// or answered until the front end starts a new session (a new connection).
struct LinkCut {
    size_t afterCommands = 0;
    int sessions = 1;  // sessions cut, from the first; negative: every one
};

class FaultSwitches {
  public:
    void arm(FaultRule rule) { rules_.push_back(rule); }
    void clear() { rules_.clear(); }
    // Rules that still apply to some answer.
    const std::vector<FaultRule>& rules() const { return rules_; }

    // The faults for the answer to the command with this opcode; every rule
    // that matches counts the answer. Rules whose fault needs a vendor part
    // skip answers without one and keep their count.
    FaultSet take(uint16_t opcode, bool hasVendorPart);

  private:
    std::vector<FaultRule> rules_;
};

}  // namespace tav::sim
