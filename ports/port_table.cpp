/*
 * Lays port entries out as aligned text. Each entry becomes a Row of cells, and cellFor is the one
 * way into a cell: it decodes the UTF-8, replaces what must not reach the terminal and counts the
 * columns the rest takes. formatPortTable then pads by those counts and not by byte lengths, which
 * differ as soon as a text is not plain ASCII. Host answers are checked by hostPorts before they
 * get here.
 */
#include "port_table.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

namespace tav {
namespace {

// The header in formatPortTable and both lists in rowFor must supply this many cells, in the same
// order.
constexpr size_t kColumns = 5;
constexpr size_t kColumnGap = 2;

// A cell as printed, and the terminal columns it takes.
struct Cell {
    // Already cleaned by cellFor; its size in bytes may differ from width.
    std::string text;
    size_t width = 0;
};
using Row = std::array<Cell, kColumns>;

// Both ends belong to the range.
struct CodeRange {
    char32_t first;
    char32_t last;
};

bool inRanges(char32_t code, std::initializer_list<CodeRange> ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [code](const CodeRange& range) {
        return code >= range.first && code <= range.last;
    });
}

// Characters that would break the line or steer the terminal: the C0 and C1
// controls, DEL, the line and paragraph separators and the bidirectional
// embeddings, overrides and isolates (which reorder what follows them).
bool isControl(char32_t code) {
    // The third range takes in the two separators (0x2028, 0x2029) and the embeddings and
    // overrides that directly follow them.
    return inRanges(code, {{0x00, 0x1F}, {0x7F, 0x9F}, {0x2028, 0x202E}, {0x2066, 0x2069}});
}

// Combining marks and zero-width characters, in their common blocks.
bool takesNoColumn(char32_t code) {
    return inRanges(code, {{0x0300, 0x036F},
                           {0x0483, 0x0489},
                           {0x0591, 0x05BD},
                           {0x0610, 0x061A},
                           {0x064B, 0x065F},
                           {0x1160, 0x11FF},
                           {0x1AB0, 0x1AFF},
                           {0x1DC0, 0x1DFF},
                           {0x200B, 0x200F},
                           {0x2060, 0x2064},
                           {0x20D0, 0x20FF},
                           {0xFE00, 0xFE0F},
                           {0xFE20, 0xFE2F},
                           {0xFEFF, 0xFEFF}});
}

// East Asian wide and fullwidth characters and the common emoji blocks.
bool takesTwoColumns(char32_t code) {
    return inRanges(code, {{0x1100, 0x115F},
                           {0x2329, 0x232A},
                           {0x2E80, 0x303E},
                           {0x3040, 0xA4CF},
                           {0xAC00, 0xD7A3},
                           {0xF900, 0xFAFF},
                           {0xFE10, 0xFE19},
                           {0xFE30, 0xFE6F},
                           {0xFF00, 0xFF60},
                           {0xFFE0, 0xFFE6},
                           {0x1F300, 0x1F64F},
                           {0x1F900, 0x1F9FF},
                           {0x20000, 0x2FFFD},
                           {0x30000, 0x3FFFD}});
}

// The length of the UTF-8 sequence at the start of text and its code point,
// or 0 when it is not one (overlong forms and surrogates included).
size_t decodeUtf8(std::string_view text, char32_t& code) {
    // How a first byte announces its sequence: the bits under mask must equal value. For 0xE2, the
    // mask 0xE0 gives 0xE0 and not 0xC0, but the mask 0xF0 gives 0xE0, so the length is 3.
    struct Lead {
        unsigned char mask;
        unsigned char value;
        size_t length;
        char32_t smallest;  // below it, the sequence is an overlong form
    };
    static constexpr Lead kLeads[] = {{0x80, 0x00, 1, 0},
                                      {0xE0, 0xC0, 2, 0x80},
                                      {0xF0, 0xE0, 3, 0x800},
                                      {0xF8, 0xF0, 4, 0x10000}};
    // Needs a non-empty text, which the loop in cellFor ensures.
    const auto first = static_cast<unsigned char>(text[0]);
    const auto lead = std::find_if(std::begin(kLeads), std::end(kLeads),
                                   [first](const Lead& l) { return (first & l.mask) == l.value; });
    if (lead == std::end(kLeads))
        return 0;
    const size_t length = lead->length;
    const char32_t smallest = lead->smallest;
    // The bits outside the mask are the first part of the code point, and each following byte adds
    // six more. E2 82 AC runs 0x2, 0x82, 0x20AC.
    code = first & static_cast<unsigned char>(~lead->mask);
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // C0 80 decodes to 0, below the smallest value of 0x80 for two bytes, and is refused as
    // overlong.
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Every pass removes at least one byte, so the loop ends on any input. A byte that starts no valid
// sequence costs one '?' and decoding resumes at the next byte; a control character is skipped
// whole, so the two bytes C2 85 give a single '?'.
Cell cellFor(std::string_view text) {
    Cell cell;
    while (!text.empty()) {
        char32_t code = 0;
        const size_t length = decodeUtf8(text, code);
        if (length == 0 || isControl(code)) {
            cell.text += '?';
            cell.width += 1;
            text.remove_prefix(std::max<size_t>(length, 1));
            continue;
        }
        cell.text.append(text.substr(0, length));
        // A base letter followed by a combining mark thus counts 1 + 0 columns, and a Hangul
        // syllable counts 2.
        cell.width += takesNoColumn(code) ? 0 : takesTwoColumns(code) ? 2 : 1;
        text.remove_prefix(length);
    }
    return cell;
}

// Pads to four digits, so 77 prints as 0x004D. The buffer also holds the longest case, "0x" with
// 16 digits and the terminator, 19 characters.
std::string usbId(const PortEntry& entry, const char* key) {
    const auto value = entry.find(key);
    if (!hasUsbIdentity(entry) || value == entry.end() || !value->is_number_integer())
        return "-";
    char text[24];
    std::snprintf(text, sizeof text, "0x%04llX",
                  static_cast<unsigned long long>(value->get<int64_t>()));
    return text;
}

// A missing uuid and a null one are kept apart, as "-" and "None". Strings are taken out directly
// because dump() would put them in quotes.
std::string uuidText(const PortEntry& entry) {
    const auto uuid = entry.find("uuid");
    if (uuid == entry.end())
        return "-";
    if (uuid->is_null())
        return "None";
    if (uuid->is_string())
        return uuid->get<std::string>();
    return uuid->dump();
}

std::string descriptionText(const PortEntry& entry) {
    const auto description = entry.find("description");
    if (description == entry.end() || !description->is_string())
        return "-";
    const std::string& text = description->get_ref<const std::string&>();
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "-";
    // The second search cannot fail, since a non-blank was found above. For "  ab " first is 2 and
    // the last non-blank is at 3, so 3 + 1 - 2 = 2 characters are kept.
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// An entry that is not an object still gets a row, so the table has one line per entry.
Row rowFor(const PortEntry& entry) {
    if (!entry.is_object())
        return {cellFor("-"), cellFor("-"), cellFor("-"), cellFor("-"), cellFor("-")};
    return {cellFor(uuidText(entry)), cellFor(usbId(entry, "vid")), cellFor(usbId(entry, "pid")),
            cellFor(entryName(entry).value_or("-")), cellFor(descriptionText(entry))};
}

}  // namespace

std::string formatPortTable(const PortList& entries) {
    std::vector<Row> rows{
        {cellFor("UUID"), cellFor("VID"), cellFor("PID"), cellFor("NAME"), cellFor("DESCRIPTION")}};
    for (const PortEntry& entry : entries)
        rows.push_back(rowFor(entry));
    // Widths need all rows, header included, before the first line can be written, hence the two
    // passes.
    std::array<size_t, kColumns> widths{};
    for (const Row& row : rows) {
        for (size_t column = 0; column < kColumns; ++column) {
            widths[column] = std::max(widths[column], row[column].width);
        }
    }
    std::string table;
    for (const Row& row : rows) {
        for (size_t column = 0; column < kColumns; ++column) {
            table += row[column].text;
            // The width is the maximum over the column, so the subtraction cannot wrap. In a
            // column 8 wide, a cell of 3 gets 5 + 2 = 7 blanks.
            if (column + 1 < kColumns)
                table.append(widths[column] - row[column].width + kColumnGap, ' ');
        }
        table += '\n';
    }
    return table;
}

// A failed host leaves entries empty, so formatPortTable needs no special case; for local ports
// error stays empty.
PortTableReport portTableReport(const std::optional<std::string>& host,
                                const PortJsonSources& sources) {
    if (!host) {
        return {formatPortTable(sources.local()), {}};
    }
    const HostPorts ports = hostPorts(*host, sources);
    return {formatPortTable(ports.entries), ports.error};
}

}  // namespace tav
