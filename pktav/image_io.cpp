#include "image_io.h"

#include <srecord/input/file/intel.h>
#include <srecord/memory.h>
#include <srecord/output/file/intel.h>
#include <srecord/quit.h>
#include <srecord/record.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "output_file.h"

// Debian's libsrecord-dev ships the library's Motorola S-record reader and
// writer without their headers; these are the two factory functions the
// library exports, declared as its own headers declare them.
namespace srecord {
class input_file_motorola : public input_file {
  public:
    static input::pointer create(const std::string& file_name);
};
class output_file_motorola : public output_file {
  public:
    static output::pointer create(const std::string& file_name);
};
}  // namespace srecord

namespace tav::pktav {

namespace {

constexpr uint8_t ERASED = 0xFF;
// An S0 record holds at most this much text after its address.
constexpr size_t MAX_HEADER_SIZE = 250;

// libsrecord ends the process on a fatal error unless the reader has a
// quitter of its own. This one keeps the message and unwinds to the read
// call, which is the only place that catches it.
class CapturingQuit : public srecord::quit {
  public:
    struct Stop {};

    void message_v(const char* format, va_list args) override {
        std::array<char, 512> text{};
        std::vsnprintf(text.data(), text.size(), format, args);
        message_ = text.data();
    }
    // Warnings (such as ignored garbage lines) are not failures by
    // themselves; the fatal error that usually follows says what went wrong.
    void warning_v(const char*, va_list) override {}
    void exit(int) override { throw Stop{}; }

    const std::string& failure() const { return message_; }

  private:
    std::string message_;
};

struct ExtensionFormat {
    std::string_view extension;
    ImageFormat format;
};

constexpr std::array<ExtensionFormat, 8> EXTENSION_FORMATS = {{
    {".hex", ImageFormat::IntelHex},
    {".ihex", ImageFormat::IntelHex},
    {".ihx", ImageFormat::IntelHex},
    {".srec", ImageFormat::SRecord},
    {".s19", ImageFormat::SRecord},
    {".s28", ImageFormat::SRecord},
    {".s37", ImageFormat::SRecord},
    {".mot", ImageFormat::SRecord},
}};

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

srecord::input::pointer openReader(const std::filesystem::path& path, ImageFormat format) {
    return format == ImageFormat::IntelHex ? srecord::input_file_intel::create(path.string())
                                           : srecord::input_file_motorola::create(path.string());
}

// Every byte from lower on, gaps FF.
Bytes filledRange(const srecord::memory& memory, unsigned long lower, unsigned long upper) {
    Bytes content(upper - lower, ERASED);
    std::array<uint8_t, 4096> chunk{};
    unsigned long address = lower;
    size_t length = chunk.size();
    while (memory.find_next_data(address, chunk.data(), length)) {
        std::copy_n(chunk.begin(), length, content.begin() + (address - lower));
        address += length;
        length = chunk.size();
    }
    return content;
}

}  // namespace

std::optional<ImageFormat> imageFormatNamed(std::string_view name) {
    if (name == "bin") {
        return ImageFormat::Binary;
    }
    if (name == "hex") {
        return ImageFormat::IntelHex;
    }
    if (name == "srec") {
        return ImageFormat::SRecord;
    }
    return std::nullopt;
}

ImageFormat imageFormatOfPath(const std::filesystem::path& path) {
    const std::string extension = lowerCase(path.extension().string());
    for (const ExtensionFormat& entry : EXTENSION_FORMATS) {
        if (entry.extension == extension) {
            return entry.format;
        }
    }
    return ImageFormat::Binary;
}

FileBytes readWholeFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return {std::nullopt, "no such file: " + path.string()};
    }
    std::ifstream file(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file && !file.eof()) {
        return {std::nullopt, "cannot read " + path.string()};
    }
    return {std::move(bytes), {}};
}

FlashImageRead readFlashImage(const std::filesystem::path& path, ImageFormat format,
                              size_t max_span) {
    // libsrecord opens the file on its first read; a missing file is told
    // here, in our words, before it gets there.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return {std::nullopt, "no such file: " + path.string()};
    }
    CapturingQuit quit;
    srecord::memory memory;
    try {
        srecord::input::pointer reader = openReader(path, format);
        reader->set_quit(quit);
        // A byte given twice is an overlap even when both agree.
        memory.reader(reader, srecord::defcon_fatal_error, srecord::defcon_fatal_error);
    } catch (const CapturingQuit::Stop&) {
        return {std::nullopt, quit.failure()};
    }
    if (memory.empty()) {
        return {std::nullopt, path.string() + ": the file holds no data"};
    }
    const unsigned long lower = memory.get_lower_bound();
    const unsigned long upper = memory.get_upper_bound();
    if (upper - lower >= max_span) {
        return {std::nullopt, path.string() + ": the data spans " + std::to_string(upper - lower) +
                                  " bytes; a container holds fewer than " +
                                  std::to_string(max_span)};
    }
    return {FlashImage{static_cast<uint32_t>(lower), filledRange(memory, lower, upper)}, {}};
}

std::optional<std::string> writeImageFile(const std::filesystem::path& path, ImageFormat format,
                                          uint32_t base_addr, ByteView content) {
    if (format == ImageFormat::Binary) {
        return writeFileAtomically(path, content);
    }
    PendingOutput output(path);
    if (output.error()) {
        return output.error();
    }
    {
        // The writer finishes the file (end record) when it is destroyed,
        // which must happen before the rename.
        srecord::output::pointer writer =
            format == ImageFormat::IntelHex
                ? srecord::output_file_intel::create(output.temporaryPath().string())
                : srecord::output_file_motorola::create(output.temporaryPath().string());
        // The S-record header carries the file's name; Intel HEX has none.
        const std::string name = path.filename().string();
        const srecord::record header(srecord::record::type_header, 0,
                                     reinterpret_cast<const srecord::record::data_t*>(name.data()),
                                     std::min(name.size(), MAX_HEADER_SIZE));
        writer->write_header(&header);
        writer->write_data(base_addr, content.data(), content.size());
    }
    if (!output.commit()) {
        return output.error();
    }
    return std::nullopt;
}

}  // namespace tav::pktav
