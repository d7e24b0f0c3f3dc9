#include "host/window.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "host/image.h"
#include "host/keys.h"

namespace host {

namespace {

std::optional<machine::KeyStroke> key_for_event(const SDL_KeyboardEvent& e) {
    const bool ctrl = e.keysym.mod & KMOD_CTRL;
    switch (e.keysym.sym) {
        case SDLK_ESCAPE:
            return machine::KeyStroke{0x01, 0x1B};
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return machine::KeyStroke{0x1C, 0x0D};
        case SDLK_BACKSPACE:
            return machine::KeyStroke{0x0E, 0x08};
        case SDLK_TAB:
            return machine::KeyStroke{0x0F, 0x09};
        case SDLK_LEFT:
            return machine::KeyStroke{static_cast<std::uint8_t>(ctrl ? 0x73 : 0x4B), 0};
        case SDLK_RIGHT:
            return machine::KeyStroke{static_cast<std::uint8_t>(ctrl ? 0x74 : 0x4D), 0};
        case SDLK_UP:
            return machine::KeyStroke{0x48, 0};
        case SDLK_DOWN:
            return machine::KeyStroke{0x50, 0};
        case SDLK_HOME:
            return machine::KeyStroke{0x47, 0};
        case SDLK_END:
            return machine::KeyStroke{0x4F, 0};
        case SDLK_PAGEUP:
            return machine::KeyStroke{0x49, 0};
        case SDLK_PAGEDOWN:
            return machine::KeyStroke{0x51, 0};
        case SDLK_INSERT:
            return machine::KeyStroke{0x52, 0};
        case SDLK_DELETE:
            return machine::KeyStroke{0x53, 0};
        default:
            break;
    }
    if (e.keysym.sym >= SDLK_F1 && e.keysym.sym <= SDLK_F10)
        return machine::KeyStroke{static_cast<std::uint8_t>(0x3B + e.keysym.sym - SDLK_F1), 0};
    // Ctrl with a letter types a control character; other letters arrive as text input.
    if (ctrl && e.keysym.sym >= SDLK_a && e.keysym.sym <= SDLK_z) {
        const auto key = key_for_character(static_cast<char>(e.keysym.sym));
        return machine::KeyStroke{key->scan_code,
                                  static_cast<std::uint8_t>(e.keysym.sym - SDLK_a + 1)};
    }
    return std::nullopt;
}

}  // namespace

std::unique_ptr<Window> Window::open(const std::string& title, int scale, bool fullscreen,
                                     std::string* error) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *error = SDL_GetError();
        return nullptr;
    }
    std::unique_ptr<Window> w(new Window);
    w->window_ = SDL_CreateWindow(
        title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 320 * scale, 240 * scale,
        SDL_WINDOW_RESIZABLE | (fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
    if (w->window_) w->renderer_ = SDL_CreateRenderer(w->window_, -1, 0);
    if (!w->renderer_) {
        *error = SDL_GetError();
        return nullptr;
    }
    SDL_StartTextInput();
    return w;
}

Window::~Window() {
    if (scaled_) SDL_DestroyTexture(scaled_);
    if (source_) SDL_DestroyTexture(source_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void Window::ensure_textures(int width, int height) {
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    // Whole multiples at least as large as the shown picture, so the final smoothing only
    // touches the edges between pixels.
    const int scaled_w = width * std::max(1, (out_w + width - 1) / width);
    const int scaled_h = height * std::max(1, (out_h + height - 1) / height);
    if (width != source_width_ || height != source_height_) {
        if (source_) SDL_DestroyTexture(source_);
        source_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING,
                                    width, height);
        SDL_SetTextureScaleMode(source_, SDL_ScaleModeNearest);
        source_width_ = width;
        source_height_ = height;
    }
    if (scaled_w != scaled_width_ || scaled_h != scaled_height_) {
        if (scaled_) SDL_DestroyTexture(scaled_);
        scaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET,
                                    scaled_w, scaled_h);
        SDL_SetTextureScaleMode(scaled_, SDL_ScaleModeLinear);
        scaled_width_ = scaled_w;
        scaled_height_ = scaled_h;
    }
}

void Window::show(const machine::Vga& vga, machine::TimePs now_ps) {
    const RgbImage image = render_display(vga, blink_phase_visible(now_ps));
    ensure_textures(image.width, image.height);
    SDL_UpdateTexture(source_, nullptr, image.rgb.data(), image.width * 3);
    SDL_SetRenderTarget(renderer_, scaled_);
    SDL_RenderCopy(renderer_, source_, nullptr, nullptr);
    SDL_SetRenderTarget(renderer_, nullptr);

    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(renderer_, &out_w, &out_h);
    SDL_Rect shown{0, 0, out_w, out_w * 3 / 4};  // the largest 4:3 area, centred
    if (shown.h > out_h) shown = {0, 0, out_h * 4 / 3, out_h};
    shown.x = (out_w - shown.w) / 2;
    shown.y = (out_h - shown.h) / 2;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, scaled_, nullptr, &shown);
    SDL_RenderPresent(renderer_);
}

void Window::toggle_fullscreen() {
    const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

bool Window::pump(machine::Keyboard& keyboard) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                return false;
            case SDL_TEXTINPUT:
                for (const char* c = e.text.text; *c; ++c)
                    if (const auto key = key_for_character(*c)) keyboard.press(*key);
                break;
            case SDL_KEYDOWN:
                if (e.key.keysym.sym == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT)) {
                    toggle_fullscreen();
                } else if (const auto key = key_for_event(e.key)) {
                    keyboard.press(*key);
                }
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace host
