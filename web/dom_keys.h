// The page's key events as the PC's keys: a DOM KeyboardEvent's `key` and Ctrl state turned into
// the key names of the command line, which the key table turns into scan codes and characters.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace web {

struct PageKey {
    std::string name;  // a name host::key_by_name knows
    // Whether the browser still acts on the key as well: Tab, the F-keys and Ctrl with a letter
    // are the page's shortcuts, and no program here has a use for them.
    bool page_keeps_it = false;
};

// The PC key of a key event; none for keys the PC keyboard lacks (Shift alone, F11, Alt+...).
std::optional<PageKey> page_key(std::string_view dom_key, bool ctrl, bool alt, bool meta);

}  // namespace web
