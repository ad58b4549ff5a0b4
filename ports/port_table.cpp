#include "port_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

namespace tav {
namespace {

using Row = std::array<std::string, 4>;

std::string usbId(const PortEntry& entry, const char* key) {
    const auto value = entry.find(key);
    if (!hasUsbIdentity(entry) || value == entry.end() || !value->is_number_integer())
        return "-";
    char text[24];
    std::snprintf(text, sizeof text, "0x%04llX",
                  static_cast<unsigned long long>(value->get<int64_t>()));
    return text;
}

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

Row rowFor(const PortEntry& entry) {
    if (!entry.is_object())
        return {"-", "-", "-", "-"};
    return {uuidText(entry), usbId(entry, "vid"), usbId(entry, "pid"),
            entryName(entry).value_or("-")};
}

}  // namespace

std::string formatPortTable(const PortList& entries) {
    std::vector<Row> rows{{"UUID", "VID", "PID", "NAME"}};
    for (const PortEntry& entry : entries)
        rows.push_back(rowFor(entry));
    std::array<size_t, 4> widths{};
    for (const Row& row : rows) {
        for (size_t column = 0; column < widths.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    std::string table;
    for (const Row& row : rows) {
        std::string line;
        for (size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            if (column + 1 < row.size())
                line += std::string(widths[column] - row[column].size() + 2, ' ');
        }
        table += line + "\n";
    }
    return table;
}

PortTableReport portTableReport(const std::optional<std::string>& host,
                                const PortJsonSources& sources) {
    if (!host) {
        return {formatPortTable(sources.local()), {}};
    }
    const HostPorts ports = hostPorts(*host, sources);
    return {formatPortTable(ports.entries), ports.error};
}

}  // namespace tav
