#include "sound/play_rad.h"

#include <algorithm>
#include <cassert>

#include "machine/machine.h"
#include "sound/melody.h"

namespace sound {

PlayRAD::PlayRAD(machine::Machine& machine, RADPas& rad)
    : rad_(rad),
      melody_{static_cast<std::uint16_t>(machine.dos.arena().psp() + kMelodyParagraph), 0} {
    assert((kMelodyParagraph + (Melody.size() + 15) / 16) <= machine.config.program_paragraphs);
    std::copy(Melody.begin(), Melody.end(), machine.memory.at(melody_));
}

void PlayRAD::StartPlay() {
    rad_.InstallRADTimer();
    rad_.PlayRADPtr(melody_);
}

}  // namespace sound
