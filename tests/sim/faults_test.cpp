// Fault switches: what each one does to an answer, and how rules are counted.
#include <gtest/gtest.h>

#include "core/adapter_simulator.h"
#include "core/faults.h"
#include "hex.h"

namespace tav::sim {
namespace {

using test::hex;

// UART 115200; its healthy answer is 04 0E 08 01 06 FF 00 C0 84 00 00.
const char* const kUart = "01 06 FF 06 B6 75 00 C2 01 00";
const char* const kUartAnswer = "04 0E 08 01 06 FF 00 C0 84 00 00";
const char* const kProbe = "01 00 FF 02 0F 1D";
const char* const kSoftReset = "01 03 FF 02 0F 1D";

struct FaultCase {
    Fault fault;
    const char* answer;
};

class EachFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(EachFault, SpoilsTheUartAnswerExactly) {
    SimConfig config;
    config.faults.push_back(FaultRule{GetParam().fault, std::nullopt, 1});
    AdapterSimulator adapter(config);
    EXPECT_EQ(adapter.receive(hex(kUart), 0.0), hex(GetParam().answer));
    // The command was carried out all the same.
    EXPECT_EQ(adapter.pendingLineSpeed(), 115200u);
    // One answer only: the next is healthy.
    EXPECT_EQ(adapter.receive(hex(kUart), 0.0), hex(kUartAnswer));
}

INSTANTIATE_TEST_SUITE_P(Faults, EachFault,
                         ::testing::Values(
                             // Noise FF 00 7E ahead of the healthy answer.
                             FaultCase{Fault::Noise, "FF 00 7E 04 0E 08 01 06 FF 00 C0 84 00 00"},
                             // Nothing at all.
                             FaultCase{Fault::Silence, ""},
                             // CRC 0x84C0 XOR 0x5A5A = 0xDE9A.
                             FaultCase{Fault::WrongCrc, "04 0E 08 01 06 FF 00 9A DE 00 00"},
                             // Vendor status 1 with its right CRC 0xB7F1.
                             FaultCase{Fault::VendorStatus, "04 0E 08 01 06 FF 00 F1 B7 01 00"},
                             // Command Status: status 0 (pending), one credit, opcode 0xFF06.
                             FaultCase{Fault::CommandStatus, "04 0F 04 00 01 06 FF"},
                             // Command Complete for 0xFF07 instead of 0xFF06.
                             FaultCase{Fault::WrongOpcode, "04 0E 08 01 07 FF 00 C0 84 00 00"},
                             // Length 8 announced, the last byte never sent.
                             FaultCase{Fault::Truncated, "04 0E 08 01 06 FF 00 C0 84 00"},
                             // Command Complete status 0x1F (the HCI catch-all error).
                             FaultCase{Fault::CompleteStatus, "04 0E 08 01 06 FF 1F C0 84 00 00"}),
                         [](const auto& info) {
                             std::string name(faultName(info.param.fault));
                             std::erase(name, '-');
                             return name;
                         });

TEST(FaultRules, CountOpcodeAndAll) {
    SimConfig config;
    // Two probe answers silenced; UART answers untouched.
    config.faults.push_back(FaultRule{Fault::Silence, kOpcodeProbe, 2});
    AdapterSimulator adapter(config);
    EXPECT_EQ(adapter.receive(hex(kUart), 0.0), hex(kUartAnswer));
    EXPECT_TRUE(adapter.receive(hex(kProbe), 0.0).empty());
    EXPECT_TRUE(adapter.receive(hex(kProbe), 0.0).empty());
    EXPECT_EQ(adapter.receive(hex(kProbe), 0.0).size(), 43u);
    EXPECT_TRUE(adapter.faults().rules().empty());

    adapter.faults().arm(FaultRule{Fault::WrongOpcode, std::nullopt, -1});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(adapter.receive(hex(kUart), 0.0), hex("04 0E 08 01 07 FF 00 C0 84 00 00"));
    }
    adapter.faults().clear();
    EXPECT_EQ(adapter.receive(hex(kUart), 0.0), hex(kUartAnswer));
}

TEST(FaultRules, FaultsCombine) {
    SimConfig config;
    config.faults.push_back(FaultRule{Fault::Noise, std::nullopt, 1});
    config.faults.push_back(FaultRule{Fault::Truncated, std::nullopt, 1});
    config.faultValues.noise = hex("AA");
    AdapterSimulator adapter(config);
    EXPECT_EQ(adapter.receive(hex(kUart), 0.0), hex("AA 04 0E 08 01 06 FF 00 C0 84 00"));
}

TEST(FaultRules, ConfiguredFaultValues) {
    SimConfig config;
    config.faults.push_back(FaultRule{Fault::VendorStatus, std::nullopt, 1});
    config.faults.push_back(FaultRule{Fault::CompleteStatus, std::nullopt, 1});
    config.faultValues.vendorStatus = 0x0002;
    config.faultValues.completeStatus = 0x0C;
    AdapterSimulator adapter(config);
    // Status byte 0x0C, vendor status 2 with CRC 0xE2A2.
    EXPECT_EQ(adapter.receive(hex(kUart), 0.0), hex("04 0E 08 01 06 FF 0C A2 E2 02 00"));
}

TEST(FaultRules, VendorFaultsWaitForAnAnswerWithAVendorPart) {
    SimConfig config;
    config.faults.push_back(FaultRule{Fault::WrongCrc, std::nullopt, 1});
    config.faults.push_back(FaultRule{Fault::WrongOpcode, std::nullopt, 1});
    AdapterSimulator adapter(config);
    // The reset answer has no CRC to spoil; its opcode 0x0C03 becomes 0x0C04.
    EXPECT_EQ(adapter.receive(hex(kSoftReset), 0.0), hex("04 0E 04 01 04 0C 00"));
    ASSERT_EQ(adapter.faults().rules().size(), 1u);
    EXPECT_EQ(adapter.receive(hex(kUart), 0.0), hex("04 0E 08 01 06 FF 00 9A DE 00 00"));
}

TEST(FaultNames, RoundTrip) {
    for (size_t i = 0; i < kFaultKinds; ++i) {
        const Fault fault = static_cast<Fault>(i);
        EXPECT_EQ(faultByName(faultName(fault)), fault);
    }
    EXPECT_FALSE(faultByName("slow"));
}

}  // namespace
}  // namespace tav::sim
