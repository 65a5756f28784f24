// Runs a fuzz target without libFuzzer: every file of the given corpus directories, then a number
// of random inputs from a printed seed (TARNWEL_TEST_SEED replays another). The regular builds
// (every target, the emulated ones and the sanitizer builds included) run the corpus this way as
// an ordinary test.
//
//   fuzz_replay_state [--random N] corpus-dir-or-file...
#include "tests/test_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void runFile(const std::filesystem::path& path, int& count) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                  std::istreambuf_iterator<char>()};
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    ++count;
}

} // namespace

int main(int argc, char** argv) {
    long randomRuns = 0;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--random") == 0 && i + 1 < argc)
            randomRuns = std::strtol(argv[++i], nullptr, 10);
        else
            paths.emplace_back(argv[i]);
    }
    int files = 0;
    for (const std::string& p : paths) {
        if (std::filesystem::is_directory(p)) {
            for (const auto& entry : std::filesystem::directory_iterator(p))
                if (entry.is_regular_file()) runFile(entry.path(), files);
        } else {
            runFile(p, files);
        }
    }
    std::printf("replayed %d corpus files; %ld random inputs follow\n", files, randomRuns);
    testing_support::Random random(testing_support::testSeed(0x2545F491u, "random inputs"));
    for (long r = 0; r < randomRuns; ++r) {
        std::vector<uint8_t> data(random.next() % 512);
        for (uint8_t& b : data) b = static_cast<uint8_t>(random.next() >> 24);
        LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    }
    std::printf("replay finished without a finding\n");
    return 0;
}
