#include "machine/machine.h"

namespace machine {

Machine::Machine(const MachineConfig& cfg)
    : config(cfg),
      cpu(scheduler, memory, pic),
      bus(cpu),
      pit(scheduler, pic),
      vga(scheduler, memory),
      keyboard(cpu, memory),
      bios(cpu, memory, bus, vga),
      dos(cpu, memory, bios),
      runtime(dos, cfg.processor, cfg.has_coprocessor) {
    // Ports, one block per device.
    bus.connect(0x20, 0x21, pic);    // interrupt controller: command, mask
    bus.connect(0x40, 0x40, pit);    // timer counter 0
    bus.connect(0x43, 0x43, pit);    // timer control word
    bus.connect(0x3C7, 0x3C9, vga);  // DAC read index, write index, data
    bus.connect(0x3DA, 0x3DA, vga);  // input status 1

    cpu.set_speed(cfg.cpu_speed);
    bios.reset(cfg.has_coprocessor);
    cpu.set_vector(0x16, cpu.install([this](Regs& r) { keyboard.service(r); }));
    keyboard.reset();
    dos.reset(cfg.program_paragraphs, cfg.conventional_kb, cfg.time_of_day_cs);
    // The BIOS's timer set-up at boot: counter 0, mode 3, count 65536 (18.2 ticks a second).
    out8(0x43, 0x36);
    out8(0x40, 0x00);
    out8(0x40, 0x00);
    pic.out8(0x21, 0xB8);  // as the BIOS leaves it: timer, keyboard, cascade, COM and floppy open
}

Machine::~Machine() = default;

int Machine::run(const std::function<void()>& program) {
    try {
        runtime.startup();
        program();
        runtime.halt(0);
    } catch (const ProgramEnd& end) {
        if (end.run_exit_procedures) {
            // An exit procedure may itself end the program; the chain goes on with the rest.
            for (;;) {
                try {
                    runtime.run_exit_procedures();
                    break;
                } catch (const ProgramEnd&) {
                }
            }
        }
        return end.exit_code;
    }
}

}  // namespace machine
