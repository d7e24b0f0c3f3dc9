// The sparks effect run as a user runs it: headless with scripted keys, the closing text left on
// standard output, and a seed that makes a run repeat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

TEST(Fizzan3Headless, EscapeLeavesTheFramedClosingTextOnStandardOutput) {
    // A few keys first: wider scatter, night and back, an arrow key (two characters).
    const auto run = e2e::run_program("fizzan3", {"--headless", "--seed", "4321", "--keys",
                                                  "0.5:Plus,0.7:Space,0.9:Space,1.1:Right,2:Esc"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");  // the pause ended by itself: nothing stopped the run
    // The screen's rows from the top, each text at its 1-based column.
    const auto at = [](int column, const std::string& text) {
        return std::string(column - 1, ' ') + text;
    };
    std::vector<std::string> rows(7);  // rows 1..7 stay empty
    rows.insert(rows.end(), {
                                at(36, "┌──────────┐"),
                                at(36, "│ Fizzan-3 │"),
                                at(36, "└──────────┘"),
                                "",
                                at(18, "Written in C++ by the vgafx team for a virtual PC"),
                                "",
                                at(24, "http://www.vgafx.example/fizzan3/"),
                                "",
                                "",
                                at(27, "Can you sparkle like champagne?"),
                            });
    std::string expected;
    for (const std::string& row : rows) expected += row + "\n";
    EXPECT_EQ(run.out, expected);
}

TEST(Fizzan3Headless, TheSameSeedRepeatsTheRun) {
    const auto screenshot = [](const std::string& seed, const std::string& name) {
        const std::string path = e2e::temp_path(name);
        const auto run =
            e2e::run_program("fizzan3", {"--headless", "--seed", seed, "--keys", "1:Space",
                                         "--until", "2", "--screenshot", path});
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return e2e::read_png(path);
    };
    const e2e::Png first = screenshot("100", "a.png"), again = screenshot("100", "b.png"),
                   other = screenshot("101", "c.png");
    ASSERT_EQ(first.width, 320);
    EXPECT_EQ(first.pixels, again.pixels);
    EXPECT_NE(first.pixels, other.pixels);
    EXPECT_EQ(first.palette, again.palette);
}
