/*
 * Runs the adapter's side of the line. Input passes through receive and hear; in HCI mode
 * answerHci feeds it byte by byte to the receiver and gives each finished command to handle. There
 * execute plans an answer and an effect, the answer is encoded under the armed faults, and only
 * then is the effect carried out. A new line speed or radio test waits in a pending field until
 * resetState takes it; a radio test also moves the line to the Serial API side. After a link cut,
 * input is dropped until beginSession.
 */
#include "core/adapter_simulator.h"

#include <algorithm>
#include <utility>

#include "aux/checksums.h"
#include "core/hci_wire.h"
#include "core/vendor_commands.h"

namespace tav::sim {
namespace {

// Vendor errors travel in the vendor status; the HCI status stays success even for a refused
// command.
PlannedAnswer vendorAnswer(uint16_t opcode, uint16_t vendorStatus, Bytes data = {}) {
    return PlannedAnswer{opcode, kHciSuccess, vendorStatus, std::move(data)};
}

// The CRC comes first and covers everything after it. The size check keeps the length subtraction
// from wrapping, and handle relies on it before cutting the CRC off.
bool crcMatches(ByteView parameters) {
    if (parameters.size() < kVendorCrcSize) {
        return false;
    }
    const uint16_t sent = static_cast<uint16_t>(tav_costruct_int(parameters, kVendorCrcSize));
    return sent == calcSigmaCRC16(CRC16_START, parameters, kVendorCrcSize,
                                  parameters.size() - kVendorCrcSize);
}

uint32_t wordAt(ByteView arguments) {
    return static_cast<uint32_t>(tav_costruct_int(arguments, kWordArgument));
}

// The command direction draws from a stream of its own, so damage to the
// answers does not change with the rate set for the commands.
constexpr uint64_t kCommandStreamSalt = 0xC0FFEE5EEDULL;

}  // namespace

// The initialisers read config_, which is declared first, because the parameter has already been
// moved from.
AdapterSimulator::AdapterSimulator(SimConfig config)
    : config_(std::move(config)),
      board_(config_.board),
      receiver_(config_.stallTimeout),
      history_(config_.commandHistory),
      lineSpeed_(config_.baudrate),
      cutsLeft_(config_.linkCut ? config_.linkCut->sessions : 0),
      answerDamage_(config_.lineDamage.answerRate, config_.lineDamage.seed),
      commandDamage_(config_.lineDamage.commandRate, config_.lineDamage.seed ^ kCommandStreamSalt) {
    for (const FaultRule& rule : config_.faults) {
        faults_.arm(rule);
    }
}

// The damage decision is made once, before the bytes are heard. With fromCommand 3 and two
// commands counted, the write that brings the third passes undamaged in both directions; the next
// write is the first to be damaged.
Bytes AdapterSimulator::receive(ByteView bytes, double now, std::optional<int> hostBaud) {
    if (linkDown_) {
        unheardBytes_ += bytes.size();
        return {};
    }
    if (!damaging()) {
        return hear(bytes, now, hostBaud);
    }
    const Bytes heard = commandDamage_.apply(bytes);
    return answerDamage_.apply(hear(heard, now, hostBaud));
}

bool AdapterSimulator::damaging() const {
    return (answerDamage_.active() || commandDamage_.active()) &&
           history_.total() >= config_.lineDamage.fromCommand;
}

Bytes AdapterSimulator::hear(ByteView bytes, double now, std::optional<int> hostBaud) {
    // A speed mismatch counts only when the front end gave hostBaud; without it, strictLineSpeed
    // has no effect.
    if (silent(now) || (config_.strictLineSpeed && hostBaud && *hostBaud != lineSpeed_)) {
        unheardBytes_ += bytes.size();
        return {};
    }
    if (mode_ == LineMode::SerialApi) {
        // A radio test switches the mode even when no factory is set; input is then counted as
        // unheard.
        if (!serialApi_) {
            unheardBytes_ += bytes.size();
            return {};
        }
        return serialApi_->receive(bytes, now);
    }
    return answerHci(bytes, now);
}

Bytes AdapterSimulator::answerHci(ByteView bytes, double now) {
    Bytes out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Checked before each byte, so a cut needs input to trigger it. With afterCommands 2, the
        // second command is still answered and the byte after it, itself unheard, takes the line
        // down.
        if (cutDue()) {
            cutLink();
            unheardBytes_ += bytes.size() - i;
            break;
        }
        std::optional<HciCommand> command = receiver_.push(bytes[i], now);
        if (command && handle(*command, now, out)) {
            // A reset loses whatever followed the command on the line.
            unheardBytes_ += bytes.size() - i - 1;
            break;
        }
    }
    return out;
}

Bytes AdapterSimulator::poll(double now) {
    if (mode_ == LineMode::SerialApi && serialApi_ && !silent(now) && !linkDown_) {
        const Bytes output = serialApi_->poll(now);
        return damaging() ? answerDamage_.apply(output) : output;
    }
    return {};
}

bool AdapterSimulator::cutDue() const {
    // cutsLeft_ is nonzero only when linkCut is set, so testing it first guards the dereference.
    return cutsLeft_ != 0 && sessionCommands_ >= config_.linkCut->afterCommands;
}

void AdapterSimulator::cutLink() {
    linkDown_ = true;
    // Cuts are far rarer than commands: dropping the oldest by moving the
    // rest costs nothing worth a ring.
    if (linkCuts_.size() == kKeptLinkCuts) {
        linkCuts_.erase(linkCuts_.begin());
    }
    linkCuts_.push_back(LinkCutRecord{sessions(), sessionCommands_});
    linkCutCount_ += 1;
    // A negative count means a cut in every session and must not be changed.
    if (cutsLeft_ > 0) {
        cutsLeft_ -= 1;
    }
}

void AdapterSimulator::beginSession() {
    // A cut always ends a session that saw it: the line is down until here.
    if (sessionCommands_ == 0 && !linkDown_) {
        return;
    }
    sessions_ += 1;
    sessionCommands_ = 0;
    // The cut came between commands, so the receiver holds nothing of one.
    linkDown_ = false;
}

std::optional<double> AdapterSimulator::nextEventTime() const {
    if (mode_ == LineMode::SerialApi && serialApi_) {
        return serialApi_->nextEventTime();
    }
    return std::nullopt;
}

bool AdapterSimulator::handle(const HciCommand& command, double now, Bytes& out) {
    // Recorded before any check, so unknown commands and those with a bad CRC also count towards
    // the history, the link cut and the start of line damage.
    history_.add(ReceivedCommand{command.opcode, command.parameters}, sessions_);
    sessionCommands_ += 1;
    const VendorCommandDef* def = findVendorCommand(command.opcode);
    Outcome outcome;
    if (!def) {
        outcome.answer = PlannedAnswer{command.opcode, kHciUnknownCommand, std::nullopt, {}};
    } else if (!crcMatches(command.parameters)) {
        outcome.answer = vendorAnswer(command.opcode, kVendorBadCrc);
    } else {
        const ByteView arguments = ByteView(command.parameters).subspan(kVendorCrcSize);
        if (arguments.size() < def->minArguments || arguments.size() > def->maxArguments) {
            outcome.answer = vendorAnswer(command.opcode, kVendorBadLength);
        } else {
            outcome = execute(command.opcode, arguments);
        }
    }
    // Faults are taken after the command has run and spoil just its answer: an update trigger
    // under Silence still restarts the adapter.
    const FaultSet faults = faults_.take(command.opcode, outcome.answer.vendorStatus.has_value());
    const Bytes line = encodeAnswer(outcome.answer, faults, config_.faultValues);
    out.insert(out.end(), line.begin(), line.end());
    // The answer is already in out, so a reset or restart cannot swallow it. Returning true makes
    // answerHci drop the rest of the write.
    switch (outcome.effect) {
        case Effect::None:
            return false;
        case Effect::Reset:
            resetState();
            return true;
        case Effect::Restart:
            restart(outcome.version, now);
            return true;
    }
    return false;
}

// Expects arguments without the CRC and within the length bounds of the command's definition; the
// handlers index and slice them without checking again.
AdapterSimulator::Outcome AdapterSimulator::execute(uint16_t opcode, ByteView arguments) {
    switch (opcode) {
        case kOpcodeProbe: {
            const size_t size = std::min(config_.probeText.size(), kMaxVendorAnswerData);
            return {vendorAnswer(opcode, kVendorOk,
                                 Bytes(config_.probeText.begin(),
                                       config_.probeText.begin() + static_cast<long>(size)))};
        }
        case kOpcodeBoardInfo:
            return {vendorAnswer(opcode, kVendorOk, encodeBoardRecord(board_))};
        case kOpcodeFlashWrite:
            return flashWrite(arguments);
        case kOpcodeSoftReset:
            return softReset();
        case kOpcodeUpdateSe:
            return trigger(opcode, VersionField::Se);
        case kOpcodeUpdateBootloader:
            return trigger(opcode, VersionField::Bootloader);
        case kOpcodeUpdate:
            return trigger(opcode, VersionField::Sdk);
        case kOpcodeUart:
            return uart(arguments);
        case kOpcodeRadioTest:
            return radioTestCommand(arguments);
        default:
            return {PlannedAnswer{opcode, kHciUnknownCommand, std::nullopt, {}}};
    }
}

AdapterSimulator::Outcome AdapterSimulator::flashWrite(ByteView arguments) {
    const uint64_t address = wordAt(arguments);
    const ByteView data = arguments.subspan(kWordArgument);
    // The 64-bit address keeps the sum from wrapping: 0xFFFFFFFF plus one byte gives 0x100000000,
    // not 0. A write that ends exactly at flashSize is accepted.
    if (address + data.size() > config_.flashSize) {
        return {vendorAnswer(kOpcodeFlashWrite, kVendorBadAddress)};
    }
    flash_.write(address, data);
    // An empty write does not make an image pending, but it does not clear one either.
    imagePending_ = imagePending_ || !data.empty();
    return {vendorAnswer(kOpcodeFlashWrite, kVendorOk)};
}

AdapterSimulator::Outcome AdapterSimulator::softReset() {
    // Answered as the standard HCI Reset: no CRC, no vendor status.
    Outcome outcome{PlannedAnswer{kHciResetOpcode, kHciSuccess, std::nullopt, {}}, Effect::Reset};
    // An adapter with a window learns where the image lies from its trigger's
    // address, which a soft reset does not carry: the reset that opens every
    // run leaves a half-written image of an interrupted run alone. Without a
    // window the image has its fixed place and the reset is the trigger.
    if (config_.softResetInstalls && imagePending_ && !reportsWindow(board_)) {
        // restart goes through resetState as well, so pending settings are still taken; what it
        // adds is the silent time and the version change.
        outcome.effect = Effect::Restart;
        outcome.version = VersionField::Sdk;
    }
    return outcome;
}

// Does not look at whether an image was written: an accepted trigger restarts the adapter even
// with untouched flash. A refused one resets nothing, so pending settings and the image mark stay.
AdapterSimulator::Outcome AdapterSimulator::trigger(uint16_t opcode, VersionField version) {
    const auto& refused = config_.refusedTriggers;
    if (std::find(refused.begin(), refused.end(), opcode) != refused.end()) {
        return {vendorAnswer(opcode, kVendorRefused)};
    }
    return {vendorAnswer(opcode, kVendorOk), Effect::Restart, version};
}

AdapterSimulator::Outcome AdapterSimulator::uart(ByteView arguments) {
    const uint32_t speed = wordAt(arguments);
    // The line speed is kept as an int, as the serial layer keeps it.
    if (speed == 0 || speed > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
        return {vendorAnswer(kOpcodeUart, kVendorBadParameter)};
    }
    // Held back until the next reset, so this command's own answer still belongs to the old speed.
    // A second UART command before then replaces the first.
    pendingLineSpeed_ = speed;
    return {vendorAnswer(kOpcodeUart, kVendorOk)};
}

AdapterSimulator::Outcome AdapterSimulator::radioTestCommand(ByteView arguments) {
    constexpr size_t kDurationOffset = 4;
    pendingRadioTest_ =
        RadioTestRequest{arguments[0], arguments[1], arguments[2], arguments[3],
                         static_cast<uint32_t>(tav_costruct_int(arguments.subspan(kDurationOffset),
                                                                kWordArgument, false))};
    return {vendorAnswer(kOpcodeRadioTest, kVendorOk)};
}

// Shared by plain resets and restarts. Flash contents and the board record survive; a
// half-received command and the image mark do not.
void AdapterSimulator::resetState() {
    receiver_.reset();
    imagePending_ = false;
    if (pendingLineSpeed_) {
        lineSpeed_ = static_cast<int>(*pendingLineSpeed_);
        pendingLineSpeed_.reset();
    }
    if (pendingRadioTest_) {
        // Set before the factory runs, which reads the request from here. Nothing sets the mode
        // back to Hci, so HCI commands are no longer parsed after this.
        radioTest_ = pendingRadioTest_;
        pendingRadioTest_.reset();
        mode_ = LineMode::SerialApi;
        if (serialApiFactory_) {
            serialApi_ = serialApiFactory_(*radioTest_);
        }
    }
}

void AdapterSimulator::restart(VersionField version, double now) {
    resetState();
    restarts_ += 1;
    if (config_.afterRestart == AfterRestart::NeverReturns) {
        // Infinity keeps silent() true at any finite time. The early return leaves the versions
        // unchanged, though the restart has been counted.
        silentUntil_ = std::numeric_limits<double>::infinity();
        return;
    }
    // With now 10 and restartTime 2, input is dropped before 12 and heard again from 12 on.
    silentUntil_ = now + config_.restartTime;
    // A reference into board_, so the next board information answer shows the new version. Any
    // other afterRestart setting leaves it as it was.
    uint32_t& field = version == VersionField::Sdk          ? board_.sdkVersion
                      : version == VersionField::Bootloader ? board_.bootloaderVersion
                                                            : board_.seVersion;
    if (config_.afterRestart == AfterRestart::Grown) {
        field += config_.versionStep;
    } else if (config_.afterRestart == AfterRestart::Lowered) {
        // Stops at zero instead of wrapping: version 3 lowered by a step of 5 becomes 0.
        field -= std::min(field, config_.versionStep);
    }
}

}  // namespace tav::sim
