// The line cut during `update`, end to end: the exchanges before and after
// the transfer, and a spread of the flash writes. The cuts at the trigger
// and at the probe after it cost the 30-second update wait, so they run in
// the slow sweep of every exchange (slow/update_cut_sweep_e2e_test.cpp); the
// in-process matrix covers every exchange on a virtual clock.
#include "update_cut_e2e.h"

namespace tav::test {
namespace {

using namespace cut_update;

class UpdateCutEndToEnd : public EndToEnd, public ::testing::WithParamInterface<size_t> {};

TEST_P(UpdateCutEndToEnd, FailsThenTheRerunSucceeds) {
    runCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Exchanges, UpdateCutEndToEnd,
                         ::testing::Values(size_t{0},                // probe
                                           size_t{1},                // soft reset
                                           size_t{2},                // board information
                                           size_t{3},                // first flash write
                                           size_t{4},                // second
                                           size_t{3 + kWrites / 2},  // halfway
                                           size_t{kTrigger - 2},     // last but one
                                           size_t{kTrigger - 1},     // last flash write
                                           size_t{kExchanges - 1}),  // board information after
                         [](const auto& info) { return "At" + std::to_string(info.param); });

}  // namespace
}  // namespace tav::test
