#include "host/sound/sound_devices.h"

#include <SDL.h>

#include <algorithm>

namespace host {

namespace {

const char* use_name(DeviceUse use) {
    return use == DeviceUse::playback ? "playback" : "recording";
}

std::string as_list(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "'" : ", '") + name + "'";
    return list;
}

}  // namespace

std::vector<std::string> sound_device_names(DeviceUse use) {
    std::vector<std::string> names;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return names;
    const int recording = use == DeviceUse::recording;
    const int count = SDL_GetNumAudioDevices(recording);
    for (int i = 0; i < count; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, recording)) names.emplace_back(name);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return names;
}

std::string check_sound_device(const std::string& name, DeviceUse use) {
    const std::vector<std::string> names = sound_device_names(use);
    if (std::find(names.begin(), names.end(), name) != names.end()) return "";
    return "no " + std::string(use_name(use)) + " device '" + name +
           "'; the devices are: " + as_list(names);
}

std::string sound_device_listing() {
    std::string listing;
    for (const DeviceUse use : {DeviceUse::playback, DeviceUse::recording}) {
        listing += std::string(use_name(use)) + " devices:\n";
        const std::vector<std::string> names = sound_device_names(use);
        if (names.empty()) listing += "  (none)\n";
        for (const std::string& name : names) listing += "  " + name + "\n";
    }
    return listing;
}

}  // namespace host
