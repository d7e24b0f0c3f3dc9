#include "web/dom_keys.h"

#include <array>
#include <cctype>

namespace web {

namespace {

struct DomName {
    std::string_view dom_key;
    std::string_view key_name;
};

// The DOM's names of the keys that type no character, by the key table's names.
constexpr std::array<DomName, 14> kDomNames = {{
    {"Escape", "Esc"},
    {"Enter", "Enter"},
    {"Backspace", "Backspace"},
    {"Tab", "Tab"},
    {"ArrowLeft", "Left"},
    {"ArrowRight", "Right"},
    {"ArrowUp", "Up"},
    {"ArrowDown", "Down"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "PageUp"},
    {"PageDown", "PageDown"},
    {"Insert", "Insert"},
    {"Delete", "Delete"},
}};

bool is_function_key(std::string_view dom_key) {
    if (dom_key.size() < 2 || dom_key.size() > 3 || dom_key[0] != 'F') return false;
    int number = 0;
    for (const char c : dom_key.substr(1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        number = number * 10 + (c - '0');
    }
    return number >= 1 && number <= 10;
}

}  // namespace

std::optional<PageKey> page_key(std::string_view dom_key, bool ctrl, bool alt, bool meta) {
    if (alt || meta) return std::nullopt;  // the browser's and the desktop's own
    for (const DomName& d : kDomNames) {
        if (d.dom_key != dom_key) continue;
        // Ctrl+arrows move audiodrom's frame position by a hundred, as in the window.
        if (ctrl && (d.key_name == "Left" || d.key_name == "Right"))
            return PageKey{"Ctrl+" + std::string(d.key_name), false};
        return PageKey{std::string(d.key_name), d.key_name == "Tab"};
    }
    if (is_function_key(dom_key)) return PageKey{std::string(dom_key), true};
    if (dom_key.size() != 1 || dom_key[0] < ' ' || dom_key[0] > '~') return std::nullopt;
    if (ctrl) {
        if (!std::isalpha(static_cast<unsigned char>(dom_key[0]))) return std::nullopt;
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(dom_key[0])));
        return PageKey{std::string("Ctrl+") + letter, true};
    }
    // A character names its key, Plus and Minus included, whichever keys typed it.
    return PageKey{std::string(dom_key), false};
}

}  // namespace web
