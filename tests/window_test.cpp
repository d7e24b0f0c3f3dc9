// The window's keyboard: SDL key events become the PC's scan codes and characters.
#include "host/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e_support.h"
#include "machine/machine.h"

namespace {

SDL_Event key_down(SDL_Keycode key, Uint16 modifiers = KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    e.key.keysym.mod = modifiers;
    return e;
}

SDL_Event text_input(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    SDL_strlcpy(e.text.text, text, sizeof e.text.text);
    return e;
}

}  // namespace

TEST(WindowKeys, SdlEventsBecomePcKeys) {
    e2e::Xvfb xvfb;
    ASSERT_FALSE(xvfb.display_name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb.display_name().c_str(), 1);
    std::string error;
    auto window = host::Window::open("keys", 1, false, &error);
    ASSERT_TRUE(window) << error;

    struct Case {
        SDL_Event event;
        machine::KeyStroke key;
    };
    const Case cases[] = {
        {key_down(SDLK_ESCAPE), {0x01, 0x1B}},
        {key_down(SDLK_RETURN), {0x1C, 0x0D}},
        {key_down(SDLK_KP_ENTER), {0x1C, 0x0D}},
        {key_down(SDLK_BACKSPACE), {0x0E, 0x08}},
        {key_down(SDLK_TAB), {0x0F, 0x09}},
        {key_down(SDLK_LEFT), {0x4B, 0}},
        {key_down(SDLK_RIGHT), {0x4D, 0}},
        {key_down(SDLK_LEFT, KMOD_LCTRL), {0x73, 0}},
        {key_down(SDLK_RIGHT, KMOD_RCTRL), {0x74, 0}},
        {key_down(SDLK_UP), {0x48, 0}},
        {key_down(SDLK_DOWN), {0x50, 0}},
        {key_down(SDLK_HOME), {0x47, 0}},
        {key_down(SDLK_END), {0x4F, 0}},
        {key_down(SDLK_PAGEUP), {0x49, 0}},
        {key_down(SDLK_PAGEDOWN), {0x51, 0}},
        {key_down(SDLK_INSERT), {0x52, 0}},
        {key_down(SDLK_DELETE), {0x53, 0}},
        {key_down(SDLK_F1), {0x3B, 0}},
        {key_down(SDLK_F5), {0x3F, 0}},
        {key_down(SDLK_F10), {0x44, 0}},
        {key_down(SDLK_c, KMOD_LCTRL), {0x2E, 0x03}},
        {text_input("+"), {0x0D, '+'}},  // main row or keypad: the character decides
        {text_input("-"), {0x0C, '-'}},
        {text_input(" "), {0x39, ' '}},
        {text_input("Q"), {0x10, 'Q'}},
    };
    for (const Case& c : cases) {
        machine::Machine m;
        SDL_Event e = c.event;
        SDL_PushEvent(&e);
        EXPECT_TRUE(window->pump(m.keyboard));
        machine::Regs r;
        r.set_ah(0x01);
        m.cpu.interrupt(0x16, r);
        ASSERT_FALSE(r.zero) << "no key for case " << (&c - cases);
        EXPECT_EQ(r.ax, c.key.scan_code << 8 | c.key.character) << "case " << (&c - cases);
    }

    // A plain letter comes only as text input, so its key event adds nothing.
    machine::Machine m;
    SDL_Event letter = key_down(SDLK_q);
    SDL_PushEvent(&letter);
    window->pump(m.keyboard);
    EXPECT_FALSE(m.keyboard.has_key());

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(window->pump(m.keyboard));  // closing the window switches the machine off
}
