// The window: the display drawn at every vertical retrace, 4:3 and sharp, and the keyboard.
#pragma once
#include <SDL_rect.h>

#include <memory>
#include <optional>
#include <string>

#include "host/pictures/image.h"
#include "machine/keyboard.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace host {

class Window {
  public:
    // Opens a window of 320x240 times `scale`, or returns nullptr with the reason in `error`.
    static std::unique_ptr<Window> open(const std::string& title, int scale, bool fullscreen,
                                        std::string* error);
    ~Window();

    // Draws the display's picture (render_display of it as it is now).
    void show(const RgbImage& image);
    // Handles pending window events; keys go to the keyboard. False once the window was closed.
    bool pump(machine::Keyboard& keyboard);

  private:
    Window() = default;
    void toggle_fullscreen();
    void ensure_textures(int width, int height);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* source_ = nullptr;  // the picture at its own size
    SDL_Texture* scaled_ = nullptr;  // the picture at whole multiples, then smoothed to 4:3
    std::optional<SDL_Rect>
        windowed_;  // where the window was before fullscreen; empty: not fullscreen
    int source_width_ = 0, source_height_ = 0, scaled_width_ = 0, scaled_height_ = 0;
};

}  // namespace host
