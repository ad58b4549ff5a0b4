// The line cut at every exchange of a 4 KiB update, end to end. The cuts at
// the trigger and at the probe after it each wait the full 30 seconds for an
// adapter that cannot answer.
#include "update_cut_e2e.h"

namespace tav::test {
namespace {

using namespace cut_update;

class UpdateCutSweep : public EndToEnd, public ::testing::WithParamInterface<size_t> {};

TEST_P(UpdateCutSweep, FailsThenTheRerunSucceeds) {
    runCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryExchange, UpdateCutSweep, ::testing::Range(size_t{0}, kExchanges),
                         [](const auto& info) { return "At" + std::to_string(info.param); });

}  // namespace
}  // namespace tav::test
