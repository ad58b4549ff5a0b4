// BleClass: the client of the adapter's vendor-specific HCI commands. Frames
// every command's parameters behind a CRC-16, validates each answer in a
// fixed order and offers one operation per command. Results are values; no
// operation throws for a protocol failure and none retries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "aux/bytes.h"
#include "aux/clock.h"
#include "board_info.h"
#include "hci.h"
#include "status.h"

namespace tav {

// What one vendor exchange yields; callers read `status` and `payload`.
struct VendorAnswer {
    BleStatus status = BleStatus::STATUS_SUCCESS;
    std::optional<Bytes> raw;               // when the transport read an event
    std::optional<uint8_t> opcode_status;   // once the opcode matched
    std::optional<uint16_t> vendor_status;  // once the Command Complete status is 0
    std::optional<Bytes> payload;           // answer data after CRC and vendor status
};

// What the probe found: the maker's adapter, another device that sent a
// complete answer, or nothing that made an answer (silence, or noise such as
// a device at another line speed sends).
struct ProbeOutcome {
    bool recognised = false;
    bool answered = false;
    BleStatus status = BleStatus::STATUS_SUCCESS;  // the exchange's verdict
};

class BleClass {
  public:
    // Vendor-specific group (OGF 0x3F), command numbers 0x300 to 0x308.
    static constexpr uint16_t OPCODE_VENDOR_PROBE = 0xFF00;
    static constexpr uint16_t OPCODE_VENDOR_BOARD_INFO = 0xFF01;
    static constexpr uint16_t OPCODE_VENDOR_FLASH = 0xFF02;
    static constexpr uint16_t OPCODE_VENDOR_SOFT_RESET = 0xFF03;
    static constexpr uint16_t OPCODE_VENDOR_UPDATE_SE = 0xFF04;
    static constexpr uint16_t OPCODE_VENDOR_UPDATE_BOOTLOADER = 0xFF05;
    static constexpr uint16_t OPCODE_VENDOR_UART = 0xFF06;
    static constexpr uint16_t OPCODE_VENDOR_RAIL_MODEM = 0xFF07;
    static constexpr uint16_t OPCODE_VENDOR_UPDATE = 0xFF08;
    // Range markers; nothing checks them (UPDATE lies above LAST).
    static constexpr uint16_t OPCODE_VENDOR_FIRST = 0xFF00;
    static constexpr uint16_t OPCODE_VENDOR_LAST = 0xFF07;
    // The soft reset is answered as the standard HCI Reset (OGF 3, OCF 3).
    static constexpr uint16_t OPCODE_HCI_RESET = 0x0C03;

    // The identity text the adapter firmware sends as its probe answer.
    static constexpr std::string_view PROBE_ANSWER_TEXT = "7A3C91E05B2D48F6A1C3E5F7092B4D6F";

    static constexpr double SOFT_RESET_TIMEOUT = 3.0;

    // The largest image file loadFileFunc takes: no adapter chip of this
    // family has more flash (the largest hold a little over 3 MiB), and the
    // packed container format stops at the same size.
    static constexpr uint64_t MAX_IMAGE_FILE_SIZE = 4u << 20;

    explicit BleClass(PortFactory factory = defaultPortFactory(), Clock& clock = systemClock());

    // Opens the port once; when already connected the arguments are ignored.
    bool connect(const std::string& portname, int baudrate = Port::DEFAULT_BAUDRATE);
    bool disconnect();
    bool isConnected() const { return connected_; }
    // Why the last connect failed, in the port's words.
    const std::string& connectFailure() const { return hci_.connectFailure(); }

    // True when the adapter answers the probe with PROBE_ANSWER_TEXT.
    bool test();
    // The probe, telling a silent line from a device that answered otherwise.
    ProbeOutcome probe();
    // The same on a line opened for this look alone (the speed search): the
    // answer is waited for at most timeout seconds, and every later exchange
    // on this line waits as briefly, until it is closed.
    ProbeOutcome probeBriefly(double timeout);
    std::optional<BoardInfo> getBoardInfo();
    // At most 249 data bytes fit one command after the CRC and the address.
    bool writeNVM(uint32_t addr, ByteView data);
    bool softReset(double timeout = SOFT_RESET_TIMEOUT);
    bool bootloader(uint32_t addr);
    bool se(uint32_t addr);
    bool update(uint32_t addr);
    bool uart(uint32_t uart);
    bool radiotest(uint8_t mode, uint8_t region, uint8_t ch, uint8_t power, uint32_t t);

    // Told of a flash transfer's bytes: before each piece (done 0 first) and
    // once the last piece is written (done == total). Called on the caller's
    // thread; empty means nobody listens.
    using TransferObserver = std::function<void(uint64_t done, uint64_t total)>;
    void setTransferObserver(TransferObserver observer) { transferObserver_ = std::move(observer); }

    // Told of the image file's bytes once loadFileFunc has read them whole
    // (for a bootloader, the container as read, before it is decoded).
    using ImageObserver = std::function<void(ByteView file)>;
    void setImageObserver(ImageObserver observer) { imageObserver_ = std::move(observer); }

    // Writes a firmware file into flash (see image_transfer.cpp); the start
    // address, or nothing on failure. With `board_family`, a container that
    // names another known chip family is refused before anything is written.
    std::optional<uint32_t> loadFileFunc(const std::string& filename, uint32_t adress,
                                         std::optional<uint32_t> image_base_min,
                                         std::optional<uint32_t> image_base_max,
                                         std::optional<uint32_t> page_size, bool boot = false,
                                         const std::optional<std::string>& board_family = {});

    // The opcode the answer to cmd carries: its own, or the HCI Reset's for
    // the soft reset.
    static constexpr uint16_t expectedOpcode(uint16_t cmd) {
        return cmd == OPCODE_VENDOR_SOFT_RESET ? OPCODE_HCI_RESET : cmd;
    }

    // Sends one command and reads its answer. Command Complete events for
    // other opcodes that come first are late answers of earlier exchanges:
    // they are dropped (logged at DEBUG) and the reading goes on until the
    // answer deadline of this command.
    VendorAnswer _send(uint16_t cmd, ByteView data);
    VendorAnswer _test(uint16_t cmd, const HciResponse& response) const;

    HciProtocolInterface& transport() { return hci_; }

  private:
    bool sendAddress(uint16_t cmd, uint32_t value);
    // writeNVM with the whole answer, for the transfer's failure report.
    VendorAnswer writeNVMAnswer(uint32_t addr, ByteView data);
    // Says which flash write failed and why, on the log.
    void logFailedWrite(uint32_t address, size_t piece, size_t pieces, size_t length,
                        const VendorAnswer& answer) const;

    void tellTransfer(uint64_t done, uint64_t total) const {
        if (transferObserver_)
            transferObserver_(done, total);
    }

    HciProtocolInterface hci_;
    bool connected_ = false;
    TransferObserver transferObserver_;
    ImageObserver imageObserver_;
};

}  // namespace tav
