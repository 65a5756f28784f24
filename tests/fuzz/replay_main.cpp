// Runs a fuzz target without libFuzzer: every file of the given corpus directories, then a number
// of random inputs from a printed seed. The regular builds (every target, the emulated ones and
// the sanitizer builds included) run the corpus this way as an ordinary test.
//
//   fuzz_replay_state [--random N] [--seed S] corpus-dir-or-file...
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
    uint32_t seed = 0x2545F491u;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--random") == 0 && i + 1 < argc)
            randomRuns = std::strtol(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 0));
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
    std::printf("replayed %d corpus files; %ld random inputs from seed %u\n", files, randomRuns,
                seed);
    std::fflush(stdout);
    uint32_t state = seed == 0 ? 1 : seed;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (long r = 0; r < randomRuns; ++r) {
        std::vector<uint8_t> data(next() % 512);
        for (uint8_t& b : data) b = static_cast<uint8_t>(next() >> 24);
        LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    }
    std::printf("replay finished without a finding\n");
    return 0;
}
