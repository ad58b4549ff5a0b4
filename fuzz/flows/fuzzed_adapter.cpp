/*
 * Plays the adapter's end of a scripted serial line and traps as soon as the tool breaks the
 * protocol or overstays its time. Written bytes gather until a command packet is whole; each
 * packet is then checked for timing, CRC and shape and added to the history. Next an answer form
 * is drawn from the fuzz input, the modelled flash and version change unless that form refuses the
 * command, and the answer is queued on the line. Draws come from one shared input, so their order
 * decides what a given input means. Flash writes, board answers and the trigger stay recorded for
 * the caller to judge afterwards.
 */
#include "fuzzed_adapter.h"

#include <algorithm>

#include "aux/checksums.h"
#include "ble.h"
#include "hci.h"

namespace tav::fuzz {
namespace {

constexpr uint8_t kCommandPacket = HciProtocolInterface::hci_packet_type_command;
constexpr uint8_t kEventPacket = HciProtocolInterface::hci_packet_type_event;
constexpr uint8_t kCommandComplete = 0x0E;
constexpr size_t kCommandHeaderSize = 4;  // indicator, opcode (2), parameter length
constexpr size_t kPieceSize = 32;         // the flash transfer's piece
constexpr size_t kAddressSize = 4;
// Even the longest record keeps the event's length in one byte: 4 bytes of Command Complete
// fields, 4 of CRC and vendor status and 64 of data make 72.
constexpr size_t kMaxRecordLength = 64;

[[noreturn]] void broken() {
    __builtin_trap();
}

// Appends the low n bytes of value, lowest first: 0x2000 with n = 2 becomes 00 20. n must not
// exceed 8, as a wider shift of a 64-bit value is undefined.
void putLe(Bytes& out, uint64_t value, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint16_t crc16(ByteView data) {
    return calcSigmaCRC16(CRC16_START, data, 0, data.size());
}

// Soft reset is left out because it counts as a trigger only once flash writes were taken;
// handle() adds that case.
bool isTrigger(uint16_t opcode) {
    return opcode == BleClass::OPCODE_VENDOR_UPDATE ||
           opcode == BleClass::OPCODE_VENDOR_UPDATE_SE ||
           opcode == BleClass::OPCODE_VENDOR_UPDATE_BOOTLOADER;
}

}  // namespace

double exchangeBound(uint16_t opcode, double readTimeout) {
    const double answer = opcode == BleClass::OPCODE_VENDOR_SOFT_RESET
                              ? BleClass::SOFT_RESET_TIMEOUT
                              : HciProtocolInterface::TIMEOUT_RESPONSE_DEFAULT;
    // On top of the answer timeout, a read timeout of 0.1 s would give 2 * (0.1 + 0.5) + 0.1 = 1.3
    // s. The tiny rounding term keeps sums of floating-point times from tripping the bound.
    constexpr double kProbePause = 0.1;
    constexpr double kRounding = 1e-6;
    return answer + 2 * (readTimeout + FuzzedAdapter::MAX_READ_DELAY) + kProbePause + kRounding;
}

FuzzedAdapter::FuzzedAdapter(FuzzedDataProvider& input, UpdateCommand command,
                             test::ScriptedLine& line, test::VirtualClock& clock)
    : input_(input), command_(command), line_(line), clock_(clock) {
    // XOR with the input: an exhausted input keeps a plausible board.
    BoardState& s = state_;
    // The fixed lengths sit around the 39 bytes the fields fill: 29 ends right after lock_status,
    // 38 loses the high byte of page_size, 41 and 46 end in zero padding. An exhausted input draws
    // 0 and so gets 46.
    switch (input_.ConsumeIntegralInRange<uint8_t>(0, 5)) {
        case 0:
            s.recordLength = 46;
            break;
        case 1:
            s.recordLength = 29;
            break;
        case 2:
            s.recordLength = 39;
            break;
        case 3:
            s.recordLength = 41;
            break;
        case 4:
            s.recordLength = 38;
            break;
        default:
            s.recordLength = input_.ConsumeIntegralInRange<size_t>(0, kMaxRecordLength);
    }
    s.sdk_version ^= input_.ConsumeIntegral<uint32_t>();
    s.bootloader_version ^= input_.ConsumeIntegral<uint32_t>();
    s.se_version ^= input_.ConsumeIntegral<uint32_t>();
    s.image_base_min ^= input_.ConsumeIntegral<uint32_t>();
    s.image_base_max ^= input_.ConsumeIntegral<uint32_t>();
    s.page_size ^= input_.ConsumeIntegral<uint16_t>();
}

// Looks up each image byte on its own, so the image may be spread over several writes in any
// order. An empty image is held trivially.
bool FuzzedAdapter::flashHolds(uint32_t start, ByteView image) const {
    for (size_t i = 0; i < image.size(); ++i) {
        const auto address = static_cast<uint32_t>(start + i);
        // The last write that covered the address decides its content.
        const auto last = std::find_if(flashWrites_.rbegin(), flashWrites_.rend(),
                                       [address](const FlashWrite& write) {
                                           // Unsigned wrap lets one comparison test both ends. For
                                           // 32 bytes written at 0x78000, address 0x7801F gives 31
                                           // and matches, while 0x77FFF gives 0xFFFFFFFF and does
                                           // not.
                                           return address - write.address < write.data.size();
                                       });
        // An address no taken write covered fails too; nothing is assumed about flash that was
        // never written.
        if (last == flashWrites_.rend() || last->data[address - last->address] != image[i])
            return false;
    }
    return true;
}

// A write may hold part of a command or several commands, so the remainder stays in pending_ until
// later bytes complete it.
void FuzzedAdapter::onWrite(ByteView bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    while (pending_.size() >= kCommandHeaderSize) {
        if (pending_[0] != kCommandPacket)
            broken();  // the tool writes nothing but HCI command packets
        const size_t total = kCommandHeaderSize + pending_[3];
        if (pending_.size() < total)
            return;
        const uint16_t opcode = static_cast<uint16_t>(pending_[1] | pending_[2] << 8);
        // Copied out before the erase, because handle() works on a view that must outlive the
        // change to pending_.
        const Bytes framed(pending_.begin() + kCommandHeaderSize,
                           pending_.begin() + static_cast<std::ptrdiff_t>(total));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
        handle(opcode, framed);
    }
}

void FuzzedAdapter::checkTiming(uint16_t opcode, double now) const {
    // The clock is virtual, so a loop that never advances it would pass every time check; the
    // count stops that one.
    if (commands_.size() >= MAX_COMMANDS)
        broken();  // the flow never ends
    if (!commands_.empty()) {
        const ReceivedCommand& last = commands_.back();
        if (now - last.at > exchangeBound(last.opcode, line_.settings.readTimeout))
            broken();  // an exchange outlived its answer timeout
    }
    if (trigger_ && opcode == BleClass::OPCODE_VENDOR_PROBE) {
        // The update wait starts a pass only while its 30 s have not passed.
        constexpr double kUpdateWait = 30.0;
        // Time runs from the trigger's arrival, before its own answer was awaited, so that
        // exchange is added to the 30 s.
        if (now - trigger_->at >
            kUpdateWait + exchangeBound(trigger_->opcode, line_.settings.readTimeout))
            broken();
    }
}

void FuzzedAdapter::handle(uint16_t opcode, ByteView framed) {
    const double now = clock_.now();
    // Must run before this command joins commands_, since it takes the last entry as the previous
    // command.
    checkTiming(opcode, now);
    // Every vendor command carries the CRC-16 of its parameters, low byte first.
    if (framed.size() < 2)
        broken();
    const ByteView parameters = framed.subspan(2);
    // With no parameters the CRC is just the start value 0x1D0F, so such a command carries 0F 1D.
    if ((framed[0] | framed[1] << 8) != crc16(parameters))
        broken();
    const ReceivedCommand command{opcode, Bytes(parameters.begin(), parameters.end()), now};
    checkCommand(command);
    commands_.push_back(command);

    // Unread bytes of the previous answer are lost; this command's answer
    // replaces them.
    line_.input.clear();
    // A slow answer's delay ends with its own exchange; answer() sets a new one if needed.
    line_.readDelay = 0;

    // The update trigger, or a soft reset after a transfer (the trigger of an
    // adapter without a flash window). It counts when it came, taken or not.
    const bool triggers =
        !trigger_ && (isTrigger(opcode) ||
                      (opcode == BleClass::OPCODE_VENDOR_SOFT_RESET && !flashWrites_.empty()));
    if (triggers)
        trigger_ = command;

    const Form form = formFor(opcode);
    // Only these two forms leave the model untouched. After a silent, damaged or mismatched answer
    // the write or install has still happened, although the tool cannot know it.
    const bool refused = form == Form::CommandFailed || form == Form::VendorFailed;
    if (!refused && opcode == BleClass::OPCODE_VENDOR_FLASH)
        store(command);
    if (!refused && triggers)
        installNewVersion();
    answer(opcode, form);
}

void FuzzedAdapter::checkCommand(const ReceivedCommand& command) const {
    const uint16_t op = command.opcode;
    const size_t n = command.parameters.size();
    if (op == BleClass::OPCODE_VENDOR_PROBE || op == BleClass::OPCODE_VENDOR_BOARD_INFO ||
        op == BleClass::OPCODE_VENDOR_SOFT_RESET) {
        if (n != 0)
            broken();
    } else if (op == BleClass::OPCODE_VENDOR_FLASH) {
        // An address, then one piece of at most 32 bytes.
        if (n <= kAddressSize || n > kAddressSize + kPieceSize)
            broken();
        // trigger_ is set after this check and even for a refused trigger, so no flash write may
        // follow either way.
        if (trigger_)
            broken();  // the whole image goes before the trigger
    } else if (isTrigger(op)) {
        if (n != kAddressSize)
            broken();
    } else {
        broken();  // no other command belongs to an update
    }
}

// Relies on checkCommand() having made sure that at least one data byte follows the four address
// bytes.
void FuzzedAdapter::store(const ReceivedCommand& flashWrite) {
    const Bytes& p = flashWrite.parameters;
    flashWrites_.push_back({static_cast<uint32_t>(tav_costruct_int(p, kAddressSize)),
                            Bytes(p.begin() + kAddressSize, p.end())});
}

// Moves only the version the command under test is about. An exhausted input takes the first case,
// a plain increase.
void FuzzedAdapter::installNewVersion() {
    uint32_t& version =
        command_ == UpdateCommand::Application ? state_.sdk_version : state_.se_version;
    switch (input_.ConsumeIntegralInRange<uint8_t>(0, 3)) {
        case 0:
            version += 1;
            break;  // may wrap to zero
        case 1:
            break;
        case 2:
            version -= 1;
            // From zero this wraps to 0xFFFFFFFF, which compares as a newer version.
            break;
        default:
            version = input_.ConsumeIntegral<uint32_t>();
    }
}

Bytes FuzzedAdapter::boardRecord() const {
    Bytes record;
    putLe(record, state_.chip_uuid, 8);
    putLe(record, state_.sdk_version, 4);
    putLe(record, state_.bootloader_version, 4);
    putLe(record, state_.se_version, 4);
    putLe(record, state_.time_stamp, 8);
    putLe(record, state_.lock_status, 1);
    putLe(record, state_.image_base_min, 4);
    putLe(record, state_.image_base_max, 4);
    putLe(record, state_.page_size, 2);
    // Cuts the 39 bytes of fields to a shorter length or pads them with zeros to a longer one.
    record.resize(state_.recordLength, 0);
    return record;
}

// Draws one form per command, then turns those that make no sense for the opcode into Normal: text
// changes need the probe's text, and a soft reset's answer has neither vendor status nor CRC to
// spoil.
FuzzedAdapter::Form FuzzedAdapter::formFor(uint16_t opcode) {
    const Form form = input_.ConsumeEnum<Form>();
    const bool probe = opcode == BleClass::OPCODE_VENDOR_PROBE;
    const bool vendorFramed = opcode != BleClass::OPCODE_VENDOR_SOFT_RESET;
    switch (form) {
        case Form::HighBytes:
        case Form::ForeignText:
            return probe ? form : Form::Normal;
        case Form::VendorFailed:
        case Form::BadCrc:
            return vendorFramed ? form : Form::Normal;
        default:
            return form;
    }
}

Bytes FuzzedAdapter::answerData(uint16_t opcode) {
    if (opcode == BleClass::OPCODE_VENDOR_PROBE) {
        const auto& text = BleClass::PROBE_ANSWER_TEXT;
        return Bytes(text.begin(), text.end());
    }
    if (opcode == BleClass::OPCODE_VENDOR_BOARD_INFO)
        return boardRecord();
    return {};
}

void FuzzedAdapter::answer(uint16_t opcode, Form form) {
    const bool boardInfo = opcode == BleClass::OPCODE_VENDOR_BOARD_INFO;
    const bool takeable = form == Form::Normal || form == Form::Slow || form == Form::Noisy;
    // Copies the state, since a later install changes it, and does so before the silent return so
    // that every request leaves an entry.
    if (boardInfo)
        boardAnswers_.push_back(takeable ? std::optional<BoardState>(state_) : std::nullopt);
    if (form == Form::Silent)
        return;

    const bool softReset = opcode == BleClass::OPCODE_VENDOR_SOFT_RESET;
    // Command Complete: packet count, opcode, status, then the return data.
    uint16_t answered = softReset ? BleClass::OPCODE_HCI_RESET : opcode;
    uint8_t status = 0;
    Bytes returned;
    if (!softReset) {
        Bytes data = answerData(opcode);
        if (form == Form::HighBytes) {
            const size_t count = input_.ConsumeIntegralInRange<size_t>(1, 4);
            for (size_t i = 0; i < count; ++i) {
                const size_t at = input_.ConsumeIntegralInRange<size_t>(0, data.size());
                data.insert(data.begin() + static_cast<std::ptrdiff_t>(at),
                            static_cast<uint8_t>(0x80 | input_.ConsumeIntegral<uint8_t>()));
            }
        } else if (form == Form::ForeignText) {
            const size_t at = input_.ConsumeIntegralInRange<size_t>(0, data.size() - 1);
            const uint8_t other = input_.ConsumeIntegral<uint8_t>();
            // Flipping the lowest bit when the drawn byte equals the old one guarantees a changed
            // text: 0x41 drawn over 0x41 becomes 0x40.
            data[at] = other == data[at] ? static_cast<uint8_t>(other ^ 1) : other;
        }
        uint16_t vendorStatus = 0;
        if (form == Form::VendorFailed)
            vendorStatus = input_.ConsumeIntegralInRange<uint16_t>(1, 0xFFFF);
        // The CRC covers the vendor status and the data but is sent ahead of them. An empty
        // success covers 00 00, has CRC 0x84C0 and goes out as C0 84 00 00.
        Bytes covered;
        putLe(covered, vendorStatus, 2);
        covered.insert(covered.end(), data.begin(), data.end());
        uint16_t crc = crc16(covered);
        // XOR with a nonzero value always yields a different CRC; the wrong opcode below is made
        // the same way.
        if (form == Form::BadCrc)
            crc ^= input_.ConsumeIntegralInRange<uint16_t>(1, 0xFFFF);
        putLe(returned, crc, 2);
        returned.insert(returned.end(), covered.begin(), covered.end());
    }
    if (form == Form::CommandFailed)
        status = input_.ConsumeIntegralInRange<uint8_t>(1, 0xFF);
    if (form == Form::WrongOpcode)
        answered ^= input_.ConsumeIntegralInRange<uint16_t>(1, 0xFFFF);

    uint8_t event = kCommandComplete;
    uint8_t count = 1;
    if (form == Form::WrongEvent) {
        event = input_.ConsumeIntegral<uint8_t>();
        if (event == kCommandComplete)
            event += 1;
    }
    if (form == Form::WrongCount) {
        count = input_.ConsumeIntegral<uint8_t>();
        if (count == 1)
            count = 2;
    }

    Bytes packet{kEventPacket, event, 0, count};
    putLe(packet, answered, 2);
    packet.push_back(status);
    packet.insert(packet.end(), returned.begin(), returned.end());
    // The length counts what follows the three header bytes: a soft reset's 7-byte answer says 4.
    // It is set before any cut, so a shortened packet still claims its full length.
    packet[2] = static_cast<uint8_t>(packet.size() - 3);

    // Drops at least one byte and leaves at least one.
    if (form == Form::CutShort)
        packet.resize(packet.size() - input_.ConsumeIntegralInRange<size_t>(1, packet.size() - 1));
    // Gives 0.01 to 0.5 s per read in steps of 0.01, never above the delay exchangeBound() allows
    // for.
    if (form == Form::Slow)
        line_.readDelay = MAX_READ_DELAY * input_.ConsumeIntegralInRange<uint8_t>(1, 50) / 50.0;
    if (form == Form::Noisy) {
        // Line noise without the event indicator, which the reader skips.
        Bytes noise = input_.ConsumeBytes<uint8_t>(input_.ConsumeIntegralInRange<size_t>(1, 16));
        // An indicator byte inside the noise could be taken for the start of an event and swallow
        // the real answer behind it.
        for (uint8_t& byte : noise) {
            if (byte == kEventPacket)
                byte = 0;
        }
        packet.insert(packet.begin(), noise.begin(), noise.end());
    }
    line_.queue(std::move(packet));
}

}  // namespace tav::fuzz
