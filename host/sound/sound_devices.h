// The host's sound devices by the names the sound system gives them, for --audio-device,
// --mic-device and --list-devices.
#pragma once
#include <string>
#include <vector>

namespace host {

enum class DeviceUse { playback, recording };

std::vector<std::string> sound_device_names(DeviceUse use);

// Empty when `name` is one of the devices for `use`; otherwise a message that says so and lists
// the devices there are.
std::string check_sound_device(const std::string& name, DeviceUse use);

// Both lists, as --list-devices prints them.
std::string sound_device_listing();

}  // namespace host
