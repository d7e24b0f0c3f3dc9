// Key names of the command line and the PC codes (scan code, character) they stand for.
#pragma once
#include <optional>
#include <string_view>

#include "machine/keyboard.h"

namespace host {

// "Esc", "Space", "Enter", "Backspace", "Tab", "Left", "Right", "Up", "Down", "Ctrl+Left",
// "Ctrl+Right", "Home", "End", "PageUp", "PageDown", "Insert", "Delete", "Plus", "Minus", "Comma",
// "F1".."F10", "Ctrl+" and a letter, or one printable character.
std::optional<machine::KeyStroke> key_by_name(std::string_view name);

// The key of a US keyboard that types this printable ASCII character.
std::optional<machine::KeyStroke> key_for_character(char c);

}  // namespace host
