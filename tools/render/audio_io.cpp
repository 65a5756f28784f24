#include "tools/render/audio_io.h"

#include "tools/render/cli.h"

#include <sndfile.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace render {

std::string systemError(int error) {
    switch (error) {
    case ENOSPC:
        return "no space left on the device";
    case EDQUOT:
        return "the disk quota is used up";
    case EFBIG:
        return "the file-size limit was reached (ulimit -f)";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EROFS:
        return "the file system is read-only";
    case EPIPE:
        return "the program reading it has gone away";
    case ENOENT:
        return "no such file or directory";
    case ENAMETOOLONG:
        return "the name is too long";
    case EIO:
        return "input/output error";
    default: {
        std::string text = std::strerror(error);
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z'))
            text[0] = static_cast<char>(text[0] - 'A' + 'a');
        return text;
    }
    }
}

namespace {

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The longest file name a Linux file system takes.
constexpr size_t kNameMax = 255;

// A new file beside `path`, hidden and uniquely named, to be renamed over `path` when complete.
// The stem is shortened where the full name would leave no room for the added 8 bytes. A file it
// replaces lends it its mode, and its owner and group where this process may set them, so that
// replacing a file does not change who may read it; a new file gets what a plain create would
// give (mkstemp makes it private to the owner).
int createTemporary(const std::string& path, std::string& temporaryPath, const std::string& what) {
    std::string stem = baseName(path);
    if (stem.size() > kNameMax - 8) stem.resize(kNameMax - 8);
    std::string pattern = directoryOf(path) + "/." + stem + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw Failure("cannot write " + what + " '" + path + "': " + systemError(errno));
    struct stat old {};
    if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Root may give the file back to its owner; anyone may keep a group they belong to. Where
        // the system refuses, the file stays this user's, as a copy would.
        int kept = 0;
        if (geteuid() == 0)
            kept = fchown(fd, old.st_uid, old.st_gid);
        else if (old.st_uid == geteuid())
            kept = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        static_cast<void>(kept);
        // After the change of owner, which clears the set-id bits.
        fchmod(fd, old.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, static_cast<mode_t>(0666) & ~mask);
    }
    temporaryPath = name.data();
    return fd;
}

void renameIntoPlace(const std::string& temporaryPath, const std::string& path,
                     const std::string& what) {
    if (std::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporaryPath.c_str());
        throw Failure("cannot write " + what + " '" + path + "': " + systemError(error));
    }
}

} // namespace

namespace {

// libsndfile's decoders (libmpg123 above all) print their own diagnostics on standard error;
// the user hears about a bad input from this tool, in one line. Standard error goes to
// /dev/null while one of their calls runs.
class DecoderSilence {
public:
    DecoderSilence() {
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~DecoderSilence() {
        if (saved < 0) return;
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    DecoderSilence(const DecoderSilence&) = delete;
    DecoderSilence& operator=(const DecoderSilence&) = delete;

private:
    int saved = -1;
};

// What a libsndfile error number means for an input, in this tool's words.
std::string inputError(int error) {
    switch (error) {
    case SF_ERR_UNRECOGNISED_FORMAT:
        return "not audio in a format this tool reads (WAV, FLAC, AIFF, OGG, MP3 and others)";
    case SF_ERR_MALFORMED_FILE:
        return "the file is damaged or not audio (its header does not hold together)";
    case SF_ERR_UNSUPPORTED_ENCODING:
        return "its audio is in an encoding this tool cannot read";
    default:
        return "the audio data is damaged or cut short";
    }
}

} // namespace

InputFile::InputFile(const std::string& filePath) : path(filePath) {
    const std::string cannot = "cannot read input '" + path + "': ";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Failure(cannot + systemError(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        throw Failure(cannot + "it is a directory");
    }
    SF_INFO sfInfo{};
    {
        const DecoderSilence quiet;
        file = sf_open_fd(fd, SFM_READ, &sfInfo, SF_TRUE);
    }
    if (file == nullptr) throw Failure(cannot + inputError(sf_error(nullptr)));
    sampleRate = sfInfo.samplerate;
    channelCount = sfInfo.channels;
    frameCount = sfInfo.frames;
    format = sfInfo.format;
    if (channelCount < 1 || channelCount > 2) {
        closeFile();
        throw Failure("unsupported input '" + path + "': " + std::to_string(channelCount) +
                      " channels (mono or stereo only)");
    }
    if (sampleRate < 1000 || sampleRate > 768000) {
        closeFile();
        throw Failure("unsupported input '" + path + "': sample rate " +
                      std::to_string(sampleRate) + " Hz");
    }
}

InputFile::~InputFile() { closeFile(); }

void InputFile::closeFile() {
    if (file == nullptr) return;
    const DecoderSilence quiet;
    sf_close(file);
    file = nullptr;
}

std::string InputFile::formatName() const {
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_MPEG:
        return "MP3";
    case SF_FORMAT_OGG:
        return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "OGG Opus" : "OGG Vorbis";
    default:
        break;
    }
    SF_FORMAT_INFO info{};
    info.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 ||
        info.extension == nullptr)
        return "audio";
    std::string name = info.extension;
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return name;
}

int32_t InputFile::read(float* interleaved, int32_t frames) {
    sf_count_t got = 0;
    int error = SF_ERR_NO_ERROR;
    int systemErrno = 0;
    {
        const DecoderSilence quiet;
        errno = 0;
        got = sf_readf_float(file, interleaved, frames);
        systemErrno = errno;
        if (got < frames) error = sf_error(file);
    }
    if (error == SF_ERR_SYSTEM && systemErrno != 0)
        throw Failure("cannot read input '" + path + "': " + systemError(systemErrno));
    if (error != SF_ERR_NO_ERROR)
        throw Failure("cannot read input '" + path + "': " + inputError(error));
    return static_cast<int32_t>(got);
}

AudioFormat formatForPath(const std::string& path) {
    const std::string name = baseName(path);
    const size_t dot = name.rfind('.');
    if (path == "-" || dot == std::string::npos || dot == 0) return AudioFormat::Wav;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (extension == "wav") return AudioFormat::Wav;
    if (extension == "flac") return AudioFormat::Flac;
    if (extension == "aiff" || extension == "aif") return AudioFormat::Aiff;
    if (extension == "ogg") return AudioFormat::Ogg;
    throw Failure("cannot tell the output format from '" + path +
                  "': use .wav, .flac, .aiff, .aif or .ogg");
}

const char* formatName(AudioFormat format) {
    switch (format) {
    case AudioFormat::Flac:
        return "FLAC";
    case AudioFormat::Aiff:
        return "AIFF";
    case AudioFormat::Ogg:
        return "OGG Vorbis";
    case AudioFormat::Wav:
    default:
        return "WAV";
    }
}

int bitsFor(AudioFormat format, int requested) {
    switch (format) {
    case AudioFormat::Ogg:
        if (requested != 0) throw Failure("--bits does not apply to OGG Vorbis output");
        return 0;
    case AudioFormat::Flac:
        if (requested == 32) throw Failure("FLAC holds 16 or 24-bit samples, not --bits 32");
        return requested == 0 ? 24 : requested;
    case AudioFormat::Wav:
    case AudioFormat::Aiff:
    default:
        return requested == 0 ? 32 : requested;
    }
}

namespace {

// The file a chain of symbolic links ends at, which need not exist yet.
std::string followLinks(const std::string& path, const std::string& what) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        std::vector<char> target(PATH_MAX + 1, '\0');
        const ssize_t n = readlink(current.c_str(), target.data(), PATH_MAX);
        if (n <= 0) return current;
        const std::string next(target.data(), static_cast<size_t>(n));
        current = next[0] == '/' ? next : directoryOf(current) + "/" + next;
    }
    throw Failure("cannot write " + what + " '" + path + "': too many levels of symbolic links");
}

std::string kindOfNode(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    return "a device";
}

// Opens a device or FIFO for writing. A FIFO without a reader is waited for, and the user is told
// so; a signal ends the wait. Whatever the name has become since it was planned, only a FIFO or a
// character device is kept open: a block device's first bytes are never written over.
int openStream(const std::string& path, const std::string& what, bool quiet) {
    const std::string cannot = "cannot write " + what + " '" + path + "': ";
    int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENXIO) {
        if (!quiet)
            std::fprintf(stderr, "tarnwel-render: waiting for a program to read the FIFO '%s'\n",
                         path.c_str());
        for (;;) {
            fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0 || errno != EINTR) break;
            checkInterrupt();
        }
    }
    if (fd < 0) throw Failure(cannot + systemError(errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
        close(fd);
        throw Failure(cannot + "it is no longer a FIFO or a character device");
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Writes all bytes; false with errno set when the system refuses.
bool writeAll(int fd, const uint8_t* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            checkInterrupt();
            continue;
        }
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The header of a WAV file whose length is not known when it starts: both sizes at their
// largest, as programs that write WAV into pipes do; readers take the data up to the end.
std::vector<uint8_t> streamingWavHeader(int rate, int channels, int bits) {
    std::vector<uint8_t> out;
    const auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    const auto tag = [&out](const char* text) { out.insert(out.end(), text, text + 4); };
    const auto frameBytes = static_cast<uint32_t>(channels * bits / 8);
    tag("RIFF");
    put(0xFFFFFFFFu, 4);
    tag("WAVE");
    tag("fmt ");
    put(bits == 32 ? 18 : 16, 4); // a format other than integer PCM has a (zero) extension size
    put(bits == 32 ? 3 : 1, 2);   // IEEE float or integer PCM
    put(static_cast<uint32_t>(channels), 2);
    put(static_cast<uint32_t>(rate), 4);
    put(static_cast<uint32_t>(rate) * frameBytes, 4);
    put(frameBytes, 2);
    put(static_cast<uint32_t>(bits), 2);
    if (bits == 32) put(0, 2);
    tag("data");
    put(0xFFFFFFFFu, 4);
    return out;
}

int sampleFormat(int bits) {
    return bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
}

int containerFormat(AudioFormat format) {
    switch (format) {
    case AudioFormat::Flac:
        return SF_FORMAT_FLAC;
    case AudioFormat::Aiff:
        return SF_FORMAT_AIFF;
    case AudioFormat::Ogg:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case AudioFormat::Wav:
    default:
        return SF_FORMAT_WAV;
    }
}

} // namespace

bool sameFile(const std::string& a, const std::string& b) {
    if (a == "-" || b == "-") return a == b;
    struct stat first {};
    struct stat second {};
    const bool firstExists = stat(a.c_str(), &first) == 0;
    const bool secondExists = stat(b.c_str(), &second) == 0;
    if (firstExists && secondExists)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    if (firstExists != secondExists) return false;
    // Neither exists yet: the same name once the links and the folders are resolved.
    const auto resolved = [](const std::string& path) {
        std::string end = followLinks(path, "file");
        char folder[PATH_MAX];
        if (realpath(directoryOf(end).c_str(), folder) == nullptr) return end;
        return std::string(folder) + "/" + baseName(end);
    };
    return resolved(a) == resolved(b);
}

bool canStream(AudioFormat format) {
    return format == AudioFormat::Wav || format == AudioFormat::Ogg;
}

namespace {

// Standard output as the target: never a terminal or a block device, and a file only while it
// holds nothing yet.
OutputTarget planStandardOutput(OutputTarget target, const std::string& what) {
    if (isatty(STDOUT_FILENO) != 0)
        throw Failure("standard output is a terminal; send it to a file or a program, or name "
                      "an output file");
    target.kind = OutputTarget::Kind::StandardOutput;
    target.path = "-";
    struct stat out {};
    if (fstat(STDOUT_FILENO, &out) != 0) return target;
    if (S_ISBLK(out.st_mode))
        throw Failure("standard output is a block device; " + what +
                      " is never written over a disk");
    if (S_ISREG(out.st_mode)) {
        const off_t at = lseek(STDOUT_FILENO, 0, SEEK_CUR);
        const int flags = fcntl(STDOUT_FILENO, F_GETFL);
        const bool appends = flags >= 0 && (flags & O_APPEND) != 0;
        // Audio after other bytes (">>" to a file that holds some) is not a file any program
        // reads: a second header in the middle.
        if (at > 0 || (appends && out.st_size > 0))
            throw Failure("standard output is a file that already holds " +
                          std::to_string(appends ? out.st_size : at) +
                          " bytes (appended to with >>?); " + what +
                          " goes only to an empty file: name the output file instead");
        target.seekable = !appends;
    }
    return target;
}

} // namespace

OutputTarget planOutput(const std::string& path, AudioFormat format, const std::string& what) {
    OutputTarget target;
    target.named = path;
    if (path == "-") return planStandardOutput(target, what);
    target.path = followLinks(path, what);
    struct stat out {};
    if (stat(target.path.c_str(), &out) != 0) return target; // a new file
    const std::string cannot = "cannot write " + what + " '" + path + "': ";
    if (S_ISDIR(out.st_mode)) throw Failure(cannot + "it is a directory");
    if (S_ISSOCK(out.st_mode)) throw Failure(cannot + "it is a socket");
    if (S_ISBLK(out.st_mode))
        throw Failure(cannot + "it is a block device, which is never written over");
    if (S_ISREG(out.st_mode)) {
        // As cp: a file this user may not write is not replaced, even in a folder they may write.
        if (faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
            throw Failure(cannot + systemError(errno));
        target.replaces = true;
        return target;
    }
    if (!canStream(format))
        throw Failure(cannot + "it is " + kindOfNode(out.st_mode) + ", and " + formatName(format) +
                      " cannot be written as the audio comes (its header is finished by seeking "
                      "back); write WAV or OGG there, or name a file");
    target.kind = OutputTarget::Kind::Stream;
    return target;
}

namespace {

// Where audio went as it was rendered (a FIFO, a device, standard output), for the last word of
// a run that stops early; empty while nothing was sent.
std::string streamedTo;

// The cause of a failed write: the system's error where there is one, else libsndfile's error
// number in this tool's words (its own texts name no file and can be "Unspecified internal error").
std::string writeError(int systemErrno, int libraryError) {
    if (systemErrno != 0) return systemError(systemErrno);
    if (libraryError == SF_ERR_NO_ERROR || libraryError == SF_ERR_SYSTEM) return "the write failed";
    return "the audio library could not finish the file";
}

// A small fixed generator for the dither: the same render gives the same bytes.
constexpr uint32_t kDitherSeed = 0x9E3779B9u;

} // namespace

std::string streamedOutput() { return streamedTo; }

OutputFile::OutputFile(const OutputTarget& where, int rate, int channels, AudioFormat format,
                       int bits, const OutputStyle& style)
    : target(where), channelCount(channels),
      clipsAtFullScale(format != AudioFormat::Ogg && bits < 32),
      sixteenBits(bits == 16 && format != AudioFormat::Ogg), dither(style.dither && sixteenBits),
      // libsndfile writes WAV and AIFF PCM by truncating a 32-bit value (floor of x 32768 for 16
      // bits), FLAC by rounding; half a step makes 16-bit WAV and AIFF round as FLAC does.
      roundingOffset(sixteenBits && format != AudioFormat::Flac ? 0.5f / 32768.0f : 0.0f),
      ditherState(kDitherSeed) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = containerFormat(format) | (format == AudioFormat::Ogg ? 0 : sampleFormat(bits));
    bool streamed = false;
    switch (target.kind) {
    case OutputTarget::Kind::File:
        descriptor = createTemporary(target.path, temporaryPath, "output");
        ownsDescriptor = true;
        break;
    case OutputTarget::Kind::Stream:
        descriptor = openStream(target.path, "output", style.quiet);
        ownsDescriptor = true;
        streamed = true;
        break;
    case OutputTarget::Kind::StandardOutput:
        descriptor = STDOUT_FILENO;
        // Redirected into an empty file from its start, standard output is finished as a file is.
        streamed = !target.seekable;
        break;
    }
    if (streamed)
        streamedTo = target.kind == OutputTarget::Kind::StandardOutput ? "standard output"
                                                                       : "'" + target.named + "'";
    const bool headerOfOurs = streamed && format == AudioFormat::Wav;
    if (headerOfOurs) info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | sampleFormat(bits);
    if (sf_format_check(&info) == 0) fail("libsndfile cannot write this format");
    // Opened before the header is written: libsndfile takes data that does not start at the
    // beginning of a seekable file (an empty one appended to) for an embedded file, which raw
    // data cannot be. Raw data has no header of its own, so nothing is written yet.
    errno = 0;
    file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) fail(writeError(errno, sf_error(nullptr)));
    if (headerOfOurs) {
        const std::vector<uint8_t> header = streamingWavHeader(rate, channels, bits);
        if (!writeAll(descriptor, header.data(), header.size())) fail(systemError(errno));
    }
    // PCM output clips what exceeds full scale instead of wrapping around.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The peak chunk of float files carries the time of writing: without it, the same render
    // gives the same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

OutputFile::~OutputFile() {
    if (!committed) discard();
}

void OutputFile::fail(const std::string& why) {
    discard();
    throw Failure("cannot write output '" + target.named + "': " + why);
}

void OutputFile::discard() {
    if (file != nullptr) sf_close(file);
    file = nullptr;
    if (ownsDescriptor && descriptor >= 0) close(descriptor);
    descriptor = -1;
    if (!temporaryPath.empty()) unlink(temporaryPath.c_str());
    temporaryPath.clear();
}

float OutputFile::ditherStep() {
    // xorshift32; the top 24 bits as a uniform value in [0, 1).
    ditherState ^= ditherState << 13;
    ditherState ^= ditherState >> 17;
    ditherState ^= ditherState << 5;
    return static_cast<float>(ditherState >> 8) * (1.0f / 16777216.0f);
}

void OutputFile::write(const float* interleaved, int32_t frames) {
    if (frames <= 0) return;
    const auto count = static_cast<size_t>(frames) * static_cast<size_t>(channelCount);
    if (clipsAtFullScale)
        for (size_t i = 0; i < count; ++i)
            if (std::fabs(interleaved[i]) > 1.0f) ++clipped;
    const float* samples = interleaved;
    if (sixteenBits) {
        // TPDF dither of one 16-bit step (of 1/32768): the difference of two uniform values,
        // triangular over +-1 step, which leaves the rounding error independent of the signal.
        constexpr float kStep = 1.0f / 32768.0f;
        quantised.resize(count);
        for (size_t i = 0; i < count; ++i)
            quantised[i] = interleaved[i] + roundingOffset +
                           (dither ? (ditherStep() - ditherStep()) * kStep : 0.0f);
        samples = quantised.data();
    }
    errno = 0;
    if (sf_writef_float(file, samples, frames) == frames) return;
    const int error = errno;
    checkInterrupt();
    fail(writeError(error, sf_error(file)));
}

void OutputFile::commit() {
    errno = 0;
    const int closed = sf_close(file);
    file = nullptr;
    const int error = errno;
    if (closed != 0) fail(writeError(error, closed));
    if (ownsDescriptor) {
        const int result = close(descriptor);
        descriptor = -1;
        if (result != 0) fail(systemError(errno));
    }
    if (target.kind == OutputTarget::Kind::File) {
        renameIntoPlace(temporaryPath, target.path, "output");
        temporaryPath.clear();
    }
    committed = true;
}

std::vector<uint8_t> readSmallFile(const std::string& path, const std::string& what) {
    constexpr long kLimit = 16L << 20;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        throw Failure("cannot read " + what + " '" + path + "': " + systemError(errno));
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
        if (static_cast<long>(bytes.size()) > kLimit) {
            std::fclose(file);
            throw Failure("cannot read " + what + " '" + path + "': larger than 16 MiB");
        }
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) throw Failure("cannot read " + what + " '" + path + "': read error");
    return bytes;
}

void writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         const std::string& what) {
    const OutputTarget target = planOutput(path, AudioFormat::Wav, what);
    std::string temporaryPath;
    int fd = -1;
    if (target.kind == OutputTarget::Kind::File)
        fd = createTemporary(target.path, temporaryPath, what);
    else if (target.kind == OutputTarget::Kind::Stream)
        fd = openStream(target.path, what, false);
    else
        fd = STDOUT_FILENO;
    const auto failWith = [&](int error) {
        if (fd != STDOUT_FILENO) close(fd);
        if (!temporaryPath.empty()) unlink(temporaryPath.c_str());
        throw Failure("cannot write " + what + " '" + path + "': " + systemError(error));
    };
    try {
        if (!writeAll(fd, bytes.data(), bytes.size())) failWith(errno);
    } catch (const Interrupted&) {
        if (fd != STDOUT_FILENO) close(fd);
        if (!temporaryPath.empty()) unlink(temporaryPath.c_str());
        throw;
    }
    if (fd != STDOUT_FILENO && close(fd) != 0) {
        fd = STDOUT_FILENO;
        failWith(errno);
    }
    if (target.kind == OutputTarget::Kind::File) renameIntoPlace(temporaryPath, target.path, what);
}

namespace {
volatile std::sig_atomic_t pendingSignal = 0;
void onSignal(int signal) { pendingSignal = signal; }
} // namespace

void catchInterrupts() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait for a FIFO's reader or a blocked write returns, and the tool stops.
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Past the file-size limit a write fails with EFBIG, which is reported, and the temporary
    // file is removed; the signal's default would end the tool and leave it behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

void checkInterrupt() {
    if (pendingSignal != 0) throw Interrupted{pendingSignal};
}

} // namespace render
