/*
 * Reads the region table that the GNU linker prints for --print-memory-usage out of its standard
 * output, and formats rows for display. parseMemoryUsage walks the output line by line. It
 * switches into table mode at the header and hands each later line to readRow, which uses
 * readAmount for the two size columns. Every other line goes to `rest`. formatBytes and
 * formatUsage render a row, and selectUsage picks which rows to show.
 */
#include "MemoryUsage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace orrin::cc {
namespace {

// Strips spaces and tabs from both ends and also a trailing carriage return, so lines with CRLF
// endings still end in '%' for readRow.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Reads "<number> <unit>" where the unit is B, KB, MB or GB (powers of 1024).
bool readAmount(std::string_view& s, uint64_t& bytes) {
    s = trim(s);
    size_t digits = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
    // At most 18 digits, so the number always fits in uint64_t. A column with no digits is not a
    // number and rejects the row.
    if (digits == 0 || digits > 18) return false;
    uint64_t value = std::strtoull(std::string(s.substr(0, digits)).c_str(), nullptr, 10);
    s.remove_prefix(digits);
    s = trim(s);
    size_t unitEnd = 0;
    while (unitEnd < s.size() && s[unitEnd] != ' ' && s[unitEnd] != '\t') ++unitEnd;
    std::string_view unit = s.substr(0, unitEnd);
    s.remove_prefix(unitEnd);
    // Units match exactly and case-sensitively. For example, "256 KB" gives shift 10 and 262144
    // bytes, while "kB" or a missing unit fails.
    int shift = unit == "B" ? 0 : unit == "KB" ? 10 : unit == "MB" ? 20 : unit == "GB" ? 30 : -1;
    if (shift < 0) return false;
    bytes = value << shift;
    return true;
}

bool readRow(std::string_view line, RegionUsage& row) {
    line = trim(line);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || line.empty() || line.back() != '%') return false;
    std::string_view rest = line.substr(colon + 1);
    // The percentage column is only checked by the trailing '%'. For example, "FLASH:  12595 B
    // 256 KB  4.80%" gives used 12595 and size 262144.
    if (!readAmount(rest, row.used) || !readAmount(rest, row.size)) return false;
    row.name = std::string(line.substr(0, colon));
    return true;
}

}  // namespace

std::vector<RegionUsage> parseMemoryUsage(std::string_view output, std::string& rest) {
    std::vector<RegionUsage> rows;
    bool inTable = false;
    while (!output.empty()) {
        size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        // The header is consumed here and goes neither into rows nor into rest.
        if (trim(line).starts_with("Memory region") && line.find("Used Size") != std::string_view::npos) {
            inTable = true;
            continue;
        }
        RegionUsage row;
        if (inTable && readRow(line, row)) {
            rows.push_back(std::move(row));
            continue;
        }
        // Any line that is not a row ends the table, so a later row-like line goes to rest unless
        // another header comes first.
        inTable = false;
        rest.append(line);
        // A last line with no newline still gets one, so every line in rest ends in "\n".
        rest += '\n';
    }
    return rows;
}

std::string formatBytes(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* unit = "KiB";
    double value = double(bytes) / 1024;
    if (bytes >= (uint64_t(1) << 30)) {
        unit = "GiB";
        value = double(bytes) / double(uint64_t(1) << 30);
    } else if (bytes >= (uint64_t(1) << 20)) {
        unit = "MiB";
        value = double(bytes) / double(uint64_t(1) << 20);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string number = text;
    // Whole values lose their ".0". For example, 262144 bytes is 256.0 and becomes "256 KiB",
    // while 12595 bytes is 12.2998 and prints as "12.3 KiB".
    if (number.ends_with(".0")) number.resize(number.size() - 2);
    return number + " " + unit;
}

std::string formatUsage(const RegionUsage& usage) {
    char percent[32];
    // A zero-sized region reports 0.0% instead of dividing by zero. For example, 12595 of 262144
    // gives 4.8%.
    std::snprintf(percent, sizeof percent, "%.1f%%",
                  usage.size ? 100.0 * double(usage.used) / double(usage.size) : 0.0);
    return usage.name + ": " + formatBytes(usage.used) + " of " + formatBytes(usage.size) + " (" + percent +
           ")";
}

std::vector<RegionUsage> selectUsage(const std::vector<RegionUsage>& rows,
                                     const std::vector<std::string>& wanted) {
    std::vector<RegionUsage> shown;
    for (const auto& row : rows) {
        // Rows keep the table's order whatever order `wanted` has, and a name listed twice still
        // yields one row.
        bool show =
            wanted.empty() ? row.used > 0 : std::find(wanted.begin(), wanted.end(), row.name) != wanted.end();
        if (show) shown.push_back(row);
    }
    return shown;
}

}  // namespace orrin::cc
