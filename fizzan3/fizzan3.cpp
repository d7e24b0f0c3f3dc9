#include "fizzan3/fizzan3.h"

#include "machine/machine.h"

namespace fizzan3 {

Program::Program(machine::Machine& machine)
    : crt(machine), pal_fir2(machine), write_col(machine, crt), machine_(machine) {}

void Program::run() {
    start();
    while (frame()) {
    }
    finish();
}

void Program::start() {
    machine_.runtime.randomize();
    vidMode(0x13);
    pal_fir2.SetPalette();
    for (j = 1; j <= Flakes; ++j)
        for (TPoint& point : Sparks[j - 1]) point = random_point();
    i = 0;
}

bool Program::frame() {
    i = static_cast<std::int32_t>(static_cast<std::uint32_t>(i) + 1);
    if (i % 4 == 0) pal_fir2.RotatePalette(1, 255, rotation_step(i));
    const std::int32_t slot = i % PointsInSpark;
    for (j = 1; j <= Flakes; ++j) {
        DrawSpark(Sparks[j - 1], slot);
        Sparks[j - 1][slot] = night ? random_point() : streak_point();
        machine_.cpu.spend(kCyclesPerSpark);
    }
    crt.delay(5);
    return handle_key();
}

void Program::finish() {
    vidMode(3);
    crt.goto_xy(36, 8);
    machine_.runtime.write_line("#0$3\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF");
    crt.goto_xy(36, 9);
    machine_.runtime.write_line("$3\xB3$A Fizzan-3 $3\xB3");
    crt.goto_xy(36, 10);
    machine_.runtime.write_line("$3\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
    crt.goto_xy(18, 12);
    machine_.runtime.write_line("$CWritten in C++ $Bby the vgafx team $Afor a virtual PC");
    crt.goto_xy(24, 14);
    machine_.runtime.write_line("$Ahttp://$Ewww.vgafx.example$F/fizzan3/");
    crt.goto_xy(27, 17);
    machine_.runtime.write_line("#8$CCan you sparkle like champagne?#0$7");
    // A black blank, and the cursor back onto it.
    machine_.runtime.write("#0$0 \b");
    // The key that ends the pause stays for whatever runs next.
    for (int round = 0; round < 100; ++round) {
        if (crt.key_pressed()) break;
        crt.delay(10);
    }
    machine_.runtime.write_line("");
    machine_.runtime.write_line("");
}

void Program::vidMode(std::uint8_t mode) {
    machine::Regs r;
    r.ax = mode;
    machine_.cpu.interrupt(0x10, r);
}

std::int16_t Program::rnd(std::uint16_t width) {
    return static_cast<std::int16_t>(std::int32_t{machine_.runtime.random(width)} - width / 2);
}

void Program::DrawSpark(TSpark& Spark, std::int32_t i) {
    std::uint8_t* Scr2 = machine_.memory.segment_base(machine::Vga::kGraphicsSegment);
    Scr2[offset_of(Spark[(i + PointsInSpark - 1) % PointsInSpark])] =
        static_cast<std::uint8_t>(i * 250 / 100);
    Scr2[offset_of(Spark[i])] = 0;
}

TPoint Program::random_point() {
    const auto x = static_cast<std::int16_t>(machine_.runtime.random(320));
    const auto y = static_cast<std::int16_t>(machine_.runtime.random(200));
    return {x, y};
}

// The head moves one pixel right and one down every fourth frame, scattered by the jitter;
// (j + 1797)^2 spreads the sparks' starts about eleven rows apart.
TPoint Program::streak_point() {
    const std::int32_t start = (j + 1797) * (j + 1797);
    const auto x = static_cast<std::int16_t>(start + i / 4 + rnd(width));
    const auto y = static_cast<std::int16_t>(i / 4 + rnd(width));
    return {x, y};
}

bool Program::handle_key() {
    if (!crt.key_pressed()) return true;
    switch (crt.read_key()) {
        case '+':
            ++width;
            break;
        case '-':
            --width;
            break;
        case ' ':
            night = !night;
            break;
        case 0x1B:
            return false;
        default:
            break;
    }
    return true;
}

}  // namespace fizzan3
