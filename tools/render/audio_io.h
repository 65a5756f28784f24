// Audio files for tarnwel-render, through libsndfile. Both directions stream in blocks, so a long
// input needs no more memory than a short one.
//
// Where the output goes decides how it is written:
// - a regular file (new or existing, also at the end of a chain of symbolic links) is written
//   under a temporary name beside the file the links end at, and renamed over it only once it is
//   complete; the links stay links;
// - a device, a FIFO or standard output ("-") is never replaced: the audio is written to it
//   as it is rendered, which WAV and OGG allow and FLAC and AIFF (whose headers are finished
//   by seeking back) do not;
// - a directory, a socket or a block device is refused, and so is an existing file this user may
//   not write (as cp refuses it), or standard output redirected to the end of a file that holds
//   something already.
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
    void closeFile();
    std::string path;
    sf_private_tag* file = nullptr;
    int sampleRate = 0;
    int channelCount = 0;
    int64_t frameCount = 0;
    int format = 0;
};

enum class AudioFormat { Wav, Flac, Aiff, Ogg };

// The format a file name asks for by its extension, in any case: .wav, .flac, .aiff or .aif,
// .ogg; a name without one (and "-") is WAV. Throws Failure for any other extension.
AudioFormat formatForPath(const std::string& path);
const char* formatName(AudioFormat format);
// The sample width for --bits (0 = not given): WAV and AIFF 16, 24 or 32 (float, the default),
// FLAC 16 or 24 (the default); OGG Vorbis takes none. Throws Failure for a width the format has
// not.
int bitsFor(AudioFormat format, int requested);

// Where an output goes, worked out before anything is rendered.
struct OutputTarget {
    enum class Kind { File, Stream, StandardOutput };
    Kind kind = Kind::File;
    std::string named;     // as the user gave it
    std::string path;      // the file written: the end of the symbolic links, for a file
    bool replaces = false; // an existing file is replaced
    bool seekable = false; // standard output is an empty file, finished as a file is
};

// Throws Failure when `path` cannot take the output (see above), or is a device or FIFO for a
// format that cannot be streamed. `what` names the output in the message ("output", "state
// file").
OutputTarget planOutput(const std::string& path, AudioFormat format, const std::string& what);

// Whether two names given on the command line are one file: the same device and inode where both
// exist, the same resolved path where neither does. "-" is standard output.
bool sameFile(const std::string& a, const std::string& b);

// How an output is written besides its format.
struct OutputStyle {
    bool dither = true; // TPDF dither on 16-bit PCM
    bool quiet = false; // no line while waiting for a FIFO's reader
};

class OutputFile {
public:
    // bits: 16 or 24 for PCM, 32 for float (see bitsFor). Throws Failure when the file cannot be
    // created.
    OutputFile(const OutputTarget& where, int rate, int channels, AudioFormat format, int bits,
               const OutputStyle& style);
    // Removes the temporary file unless commit() succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const float* interleaved, int32_t frames);
    // Finishes the file and, for a file, gives it its final name. Throws Failure when that fails.
    void commit();
    // Samples beyond full scale written to a PCM output, which clips them.
    int64_t clippedSamples() const { return clipped; }

private:
    [[noreturn]] void fail(const std::string& why);
    void discard();
    float ditherStep();
    OutputTarget target;
    int channelCount;
    bool clipsAtFullScale;
    bool sixteenBits;
    bool dither;
    float roundingOffset; // added to 16-bit samples so that the library rounds them
    uint32_t ditherState;
    std::vector<float> quantised;
    int64_t clipped = 0;
    std::string temporaryPath;
    int descriptor = -1;
    bool ownsDescriptor = false;
    sf_private_tag* file = nullptr;
    bool committed = false;
};

// The output audio was sent to as it came ("standard output" or the quoted name), empty when none
// was: a run stopped early has then left part of a render there.
std::string streamedOutput();

// The cause of a failed system call in this tool's words (disk full, file-size limit, ...).
std::string systemError(int error);

// Reads a small file whole (a state block); throws Failure when it cannot or it is too large.
std::vector<uint8_t> readSmallFile(const std::string& path, const std::string& what);
// Writes a small file by the rules above (a device or FIFO is written directly); throws Failure.
void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         const std::string& what);

// SIGINT, SIGTERM, SIGHUP and SIGQUIT end a render at the next block (or a wait for a FIFO's
// reader) by throwing Interrupted; whatever temporary file there is goes with it. SIGPIPE and
// SIGXFSZ are ignored, so that a reader that goes away or the file-size limit is an error that
// says so.
void catchInterrupts();
// Throws Interrupted when one of those signals has arrived.
void checkInterrupt();

} // namespace render
