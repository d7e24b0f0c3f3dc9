#include "host/keys.h"

#include <array>
#include <cstdint>
#include <string>

namespace host {

namespace {

struct NamedKey {
    std::string_view name;
    machine::KeyStroke key;
};

constexpr std::array<NamedKey, 14> kNamedKeys = {{
    {"Esc", {0x01, 0x1B}},
    {"Space", {0x39, ' '}},
    {"Enter", {0x1C, 0x0D}},
    {"Backspace", {0x0E, 0x08}},
    {"Tab", {0x0F, 0x09}},
    {"Left", {0x4B, 0}},
    {"Right", {0x4D, 0}},
    {"Up", {0x48, 0}},
    {"Down", {0x50, 0}},
    {"Ctrl+Left", {0x73, 0}},
    {"Ctrl+Right", {0x74, 0}},
    {"Plus", {0x0D, '+'}},
    {"Minus", {0x0C, '-'}},
    {"Comma", {0x33, ','}},
}};

// The main block of a US keyboard by scan code: the character unshifted, then shifted.
struct ScanRow {
    std::uint8_t first_scan_code;
    std::string_view plain;
    std::string_view shifted;
};
constexpr std::array<ScanRow, 5> kScanRows = {{
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
    {0x39, " ", " "},
}};

}  // namespace

std::optional<machine::KeyStroke> key_for_character(char c) {
    for (const ScanRow& row : kScanRows) {
        for (std::string_view chars : {row.plain, row.shifted}) {
            const auto at = chars.find(c);
            if (at != std::string_view::npos)
                return machine::KeyStroke{static_cast<std::uint8_t>(row.first_scan_code + at),
                                          static_cast<std::uint8_t>(c)};
        }
    }
    return std::nullopt;
}

std::optional<machine::KeyStroke> key_by_name(std::string_view name) {
    for (const NamedKey& k : kNamedKeys)
        if (k.name == name) return k.key;
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F') {
        const std::string digits(name.substr(1));
        if (digits.find_first_not_of("0123456789") == std::string::npos) {
            const int n = std::stoi(digits);
            if (n >= 1 && n <= 10)
                return machine::KeyStroke{static_cast<std::uint8_t>(0x3A + n), 0};
        }
    }
    if (name.size() == 1) return key_for_character(name[0]);
    return std::nullopt;
}

}  // namespace host
