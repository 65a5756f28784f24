// Audio files for tarnwel-render, through libsndfile. Both directions stream in blocks, so a long
// input needs no more memory than a short one; the output appears under its name only once it is
// complete (it is written under a temporary name in the same directory and renamed at the end).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sf_private_tag;

namespace render {

class InputFile {
public:
    // Throws Failure when the file cannot be read or is not mono or stereo audio.
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int rate() const { return sampleRate; }
    int channels() const { return channelCount; }
    int64_t frames() const { return frameCount; }
    std::string formatName() const;

    // Reads up to `frames` interleaved frames into `interleaved` (room for frames x channels);
    // returns the number read, 0 at the end. Throws Failure on a read error.
    int32_t read(float* interleaved, int32_t frames);

private:
    std::string path;
    sf_private_tag* file = nullptr;
    int sampleRate = 0;
    int channelCount = 0;
    int64_t frameCount = 0;
    int format = 0;
};

class OutputFile {
public:
    // bits: 16 or 24 for PCM, 32 for float. Throws Failure when the file cannot be created.
    OutputFile(const std::string& path, int rate, int channels, int bits);
    // Removes the temporary file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const float* interleaved, int32_t frames);
    // Closes the file and gives it its final name. Throws Failure when that fails.
    void commit();

private:
    void discard();
    std::string path;
    std::string temporaryPath;
    sf_private_tag* file = nullptr;
    bool committed = false;
};

// Reads a small file whole (a state block); throws Failure when it cannot or it is too large.
std::vector<uint8_t> readSmallFile(const std::string& path, const std::string& what);
// Writes a file under a temporary name and renames it into place; throws Failure on error.
void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         const std::string& what);
// Throws Failure when `path` cannot become an output: an existing directory, or the same file
// as `input` (which would be replaced by its own render).
void checkOutputPath(const std::string& path, const std::string& input);

} // namespace render
