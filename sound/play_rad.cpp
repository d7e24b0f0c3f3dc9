#include "sound/play_rad.h"

#include <algorithm>

#include "machine/machine.h"
#include "sound/melody.h"

namespace sound {

PlayRAD::PlayRAD(machine::Machine& machine, RADPas& rad)
    : rad_(rad), melody_(machine.runtime.allocate_data(static_cast<std::uint16_t>(Melody.size()))) {
    std::copy(Melody.begin(), Melody.end(), machine.memory.at(melody_));
}

void PlayRAD::StartPlay() {
    rad_.InstallRADTimer();
    rad_.PlayRADPtr(melody_);
}

}  // namespace sound
