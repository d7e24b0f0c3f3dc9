// Replays a fuzz target's seed corpus and the crashes it once found through the target's own entry,
// so that the normal tests, built with any compiler, keep them fixed.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int replay_every_file_in(const std::filesystem::path& dir) {
    int replayed = 0;
    if (!std::filesystem::exists(dir)) return replayed;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        ++replayed;
    }
    return replayed;
}

}  // namespace

TEST(FuzzReplay, SeedCorpus) {
    EXPECT_GT(replay_every_file_in(FUZZ_CORPUS_DIR), 0) << "no seeds in " << FUZZ_CORPUS_DIR;
}

TEST(FuzzReplay, Regressions) {
    replay_every_file_in(FUZZ_REGRESSIONS_DIR);
}
