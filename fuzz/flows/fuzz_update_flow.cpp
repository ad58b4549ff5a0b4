// `update` and `se` run in-process against an adapter whose answers the fuzz
// input chooses (fuzzed_adapter.h), on a virtual clock. Whatever the adapter
// does, the flow must end within its waits, and it may report UPDATE (and end
// with status 0) only when the adapter's version grew and its flash holds the
// image where the board's record puts it.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "aux/console.h"
#include "ble.h"
#include "flows.h"
#include "fuzzed_adapter.h"
#include "log/logging.h"

namespace {

using namespace tav;
using fuzz::BoardState;
using fuzz::FuzzedAdapter;
using fuzz::UpdateCommand;

constexpr uint32_t kDefaultAddress = 0x78000;
// Older bootloaders cannot take an application image placed in the window.
constexpr uint32_t kWindowBootloader = 0x02030003;
constexpr size_t kWindowRecordLength = 39;
constexpr double kUpdateWait = 30.0;
constexpr size_t kPieceSize = 32;
// Small images keep an execution short; the sizes sit around one piece.
constexpr size_t kImageSizes[] = {1, 31, 32, 33, 100};

struct Image {
    std::string path;
    Bytes data;
};

std::filesystem::path g_folder;
std::vector<Image> g_images;
std::ostringstream g_console;
std::ostringstream g_log;

void removeImages() {
    std::error_code ec;
    std::filesystem::remove_all(g_folder, ec);
}

void writeImages() {
    std::string folder =
        (std::filesystem::temp_directory_path() / "fuzz_update_flow.XXXXXX").string();
    if (!mkdtemp(folder.data()))
        abort();
    g_folder = folder;
    atexit(removeImages);
    for (const size_t size : kImageSizes) {
        Image image;
        image.path = (g_folder / ("image" + std::to_string(size) + ".bin")).string();
        for (size_t i = 0; i < size; ++i)
            image.data.push_back(static_cast<uint8_t>(i * 13 + size));
        std::ofstream(image.path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data.data()),
                   static_cast<std::streamsize>(image.data.size()));
        g_images.push_back(std::move(image));
    }
}

uint32_t versionOf(UpdateCommand command, const BoardState& board) {
    return command == UpdateCommand::Application ? board.sdk_version : board.se_version;
}

// Where the board's record puts the image; nothing when the window it
// reports cannot take it.
std::optional<uint32_t> expectedStart(UpdateCommand command, const BoardState& board, size_t size) {
    const bool window =
        board.recordLength >= kWindowRecordLength &&
        (command == UpdateCommand::SecureElement || board.bootloader_version >= kWindowBootloader);
    if (!window)
        return kDefaultAddress;
    const uint64_t page = board.page_size;
    if (board.image_base_min > board.image_base_max || page == 0 || (page & (page - 1)) != 0)
        return std::nullopt;
    const uint64_t aligned = (size + page - 1) / page * page;
    if (board.image_base_max - board.image_base_min < aligned)
        return std::nullopt;
    return static_cast<uint32_t>(board.image_base_max - aligned);
}

uint16_t expectedTrigger(UpdateCommand command, const BoardState& board) {
    if (command == UpdateCommand::SecureElement)
        return BleClass::OPCODE_VENDOR_UPDATE_SE;
    return board.recordLength >= kWindowRecordLength ? BleClass::OPCODE_VENDOR_UPDATE
                                                     : BleClass::OPCODE_VENDOR_SOFT_RESET;
}

// A reported update must be one the adapter really went through.
void checkUpdate(UpdateCommand command, const FuzzedAdapter& adapter, const Image& image) {
    const auto& answers = adapter.boardAnswers();
    if (answers.size() != 2 || !answers[0] || !answers[1])
        __builtin_trap();  // the versions compared are not the two the adapter gave
    const BoardState& before = *answers[0];
    const BoardState& after = *answers[1];
    if (versionOf(command, after) <= versionOf(command, before))
        __builtin_trap();
    const auto start = expectedStart(command, before, image.data.size());
    if (!start || !adapter.flashHolds(*start, image.data))
        __builtin_trap();
    const auto& trigger = adapter.trigger();
    if (!trigger || trigger->opcode != expectedTrigger(command, before))
        __builtin_trap();
    if (trigger->opcode != BleClass::OPCODE_VENDOR_SOFT_RESET &&
        tav_costruct_int(trigger->parameters, 4) != *start)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    writeImages();
    setConsoleStreamForTesting(&g_console);
    log::setStreamForTesting(&g_log);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const UpdateCommand command =
        input.ConsumeBool() ? UpdateCommand::SecureElement : UpdateCommand::Application;
    const Image& image =
        g_images[input.ConsumeIntegralInRange<size_t>(0, std::size(kImageSizes) - 1)];

    test::VirtualClock clock;
    auto line = std::make_shared<test::ScriptedLine>();
    line->clock = &clock;
    FuzzedAdapter adapter(input, command, *line, clock);
    line->onWrite = [&adapter](ByteView bytes, test::ScriptedLine&) { adapter.onWrite(bytes); };

    FlowEnv env;
    env.clock = &clock;
    env.portFactory = [line](const std::string& name, int baudrate) {
        return std::make_unique<Port>(std::make_unique<test::ScriptedBackend>(line), name, baudrate,
                                      true);
    };
    Args args;
    args.command = command == UpdateCommand::Application ? "update" : "se";
    args.device = "fuzz";
    args.baudrate = Port::DEFAULT_BAUDRATE;
    args.filename = image.path;

    g_console.str("");
    g_log.str("");
    global_stat.clear();
    const double started = clock.now();
    const int status =
        command == UpdateCommand::Application ? updateFunc(args, env) : seFunc(args, env);
    line->onWrite = nullptr;

    if (status != EXIT_OK && status != EXIT_FAIL)
        __builtin_trap();
    const bool reported = g_console.str().find("\rUPDATE ") != std::string::npos;
    if (status == EXIT_OK && !reported)
        __builtin_trap();
    if (status == EXIT_OK || reported)
        checkUpdate(command, adapter, image);

    // Every exchange before and after the wait, and the wait with its last probe.
    const double readTimeout = line->settings.readTimeout;
    const size_t pieces = (image.data.size() + kPieceSize - 1) / kPieceSize;
    const double bound = kUpdateWait +
                         2 * fuzz::exchangeBound(BleClass::OPCODE_VENDOR_SOFT_RESET, readTimeout) +
                         static_cast<double>(pieces + 4) *
                             fuzz::exchangeBound(BleClass::OPCODE_VENDOR_PROBE, readTimeout);
    if (clock.now() - started > bound)
        __builtin_trap();
    return 0;
}
