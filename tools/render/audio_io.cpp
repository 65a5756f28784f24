#include "tools/render/audio_io.h"

#include "tools/render/cli.h"

#include <sndfile.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace render {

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

// A new file beside `path`, hidden and uniquely named, with the permissions a plain create would
// give (mkstemp makes it private to the owner).
int createTemporary(const std::string& path, std::string& temporaryPath, const std::string& what) {
    std::string pattern = directoryOf(path) + "/." + baseName(path) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw Failure("cannot write " + what + " '" + path + "': " + std::strerror(errno));
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, static_cast<mode_t>(0666) & ~mask);
    temporaryPath = name.data();
    return fd;
}

void renameIntoPlace(const std::string& temporaryPath, const std::string& path,
                     const std::string& what) {
    if (std::rename(temporaryPath.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporaryPath.c_str());
        throw Failure("cannot write " + what + " '" + path + "': " + std::strerror(error));
    }
}

} // namespace

InputFile::InputFile(const std::string& filePath) : path(filePath) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        throw Failure("cannot read input '" + path + "': " + std::strerror(errno));
    if (S_ISDIR(info.st_mode)) throw Failure("cannot read input '" + path + "': it is a directory");
    SF_INFO sfInfo{};
    file = sf_open(path.c_str(), SFM_READ, &sfInfo);
    if (file == nullptr) throw Failure("cannot read input '" + path + "': " + sf_strerror(nullptr));
    sampleRate = sfInfo.samplerate;
    channelCount = sfInfo.channels;
    frameCount = sfInfo.frames;
    format = sfInfo.format;
    if (channelCount < 1 || channelCount > 2) {
        sf_close(file);
        file = nullptr;
        throw Failure("unsupported input '" + path + "': " + std::to_string(channelCount) +
                      " channels (mono or stereo only)");
    }
    if (sampleRate < 1000 || sampleRate > 768000) {
        sf_close(file);
        file = nullptr;
        throw Failure("unsupported input '" + path + "': sample rate " +
                      std::to_string(sampleRate) + " Hz");
    }
}

InputFile::~InputFile() {
    if (file != nullptr) sf_close(file);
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
    const sf_count_t got = sf_readf_float(file, interleaved, frames);
    if (got < frames && sf_error(file) != SF_ERR_NO_ERROR)
        throw Failure("cannot read input '" + path + "': " + sf_strerror(file));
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

// Opens a device or FIFO for writing. A FIFO waits for its reader; a signal ends the wait.
int openStream(const std::string& path, const std::string& what) {
    for (;;) {
        const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) return fd;
        if (errno != EINTR)
            throw Failure("cannot write " + what + " '" + path + "': " + std::strerror(errno));
        checkInterrupt();
    }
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

bool canStream(AudioFormat format) {
    return format == AudioFormat::Wav || format == AudioFormat::Ogg;
}

OutputTarget planOutput(const std::string& path, const std::string& input, AudioFormat format,
                        const std::string& what) {
    OutputTarget target;
    target.named = path;
    if (path == "-") {
        if (isatty(STDOUT_FILENO) != 0)
            throw Failure("standard output is a terminal; send it to a file or a program, or name "
                          "an output file");
        target.kind = OutputTarget::Kind::StandardOutput;
        target.path = path;
        return target;
    }
    target.path = followLinks(path, what);
    struct stat out {};
    if (stat(target.path.c_str(), &out) != 0) return target; // a new file
    if (S_ISDIR(out.st_mode))
        throw Failure("cannot write " + what + " '" + path + "': it is a directory");
    if (S_ISSOCK(out.st_mode))
        throw Failure("cannot write " + what + " '" + path + "': it is a socket");
    struct stat in {};
    if (!input.empty() && stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino)
        throw Failure(what + " '" + path + "' is the input file; choose another output name");
    if (S_ISREG(out.st_mode)) {
        target.replaces = true;
        return target;
    }
    if (!canStream(format))
        throw Failure("cannot write " + what + " '" + path + "': it is " + kindOfNode(out.st_mode) +
                      ", and " + formatName(format) +
                      " cannot be written as the audio comes (its header is finished by seeking "
                      "back); write WAV or OGG there, or name a file");
    target.kind = OutputTarget::Kind::Stream;
    return target;
}

OutputFile::OutputFile(const OutputTarget& where, int rate, int channels, AudioFormat format,
                       int bits)
    : target(where) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = containerFormat(format) | (format == AudioFormat::Ogg ? 0 : sampleFormat(bits));
    bool streamed = false;
    switch (target.kind) {
    case OutputTarget::Kind::File: {
        struct stat old {};
        const bool replacing = stat(target.path.c_str(), &old) == 0;
        descriptor = createTemporary(target.path, temporaryPath, "output");
        // A replaced file keeps its permissions.
        if (replacing) fchmod(descriptor, old.st_mode & 07777);
        ownsDescriptor = true;
        break;
    }
    case OutputTarget::Kind::Stream:
        descriptor = openStream(target.path, "output");
        ownsDescriptor = true;
        streamed = true;
        break;
    case OutputTarget::Kind::StandardOutput: {
        descriptor = STDOUT_FILENO;
        struct stat out {};
        // Redirected into a file from its start, standard output can be finished as a file is.
        streamed = fstat(descriptor, &out) != 0 || !S_ISREG(out.st_mode) ||
                   lseek(descriptor, 0, SEEK_CUR) != 0;
        break;
    }
    }
    if (streamed && format == AudioFormat::Wav) {
        const std::vector<uint8_t> header = streamingWavHeader(rate, channels, bits);
        if (!writeAll(descriptor, header.data(), header.size())) fail(std::strerror(errno));
        info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | sampleFormat(bits);
    }
    if (sf_format_check(&info) == 0) fail("libsndfile cannot write this format");
    file = sf_open_fd(descriptor, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) fail(sf_strerror(nullptr));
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

void OutputFile::write(const float* interleaved, int32_t frames) {
    if (frames <= 0) return;
    errno = 0;
    if (sf_writef_float(file, interleaved, frames) == frames) return;
    const int error = errno;
    checkInterrupt();
    fail(sf_error(file) != SF_ERR_NO_ERROR ? sf_strerror(file)
         : error != 0                      ? std::strerror(error)
                                           : "the write failed");
}

void OutputFile::commit() {
    errno = 0;
    const int closed = sf_close(file);
    file = nullptr;
    const int error = errno;
    if (closed != 0) fail(error != 0 ? std::strerror(error) : sf_error_number(closed));
    if (ownsDescriptor) {
        const int result = close(descriptor);
        descriptor = -1;
        if (result != 0) fail(std::strerror(errno));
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
        throw Failure("cannot read " + what + " '" + path + "': " + std::strerror(errno));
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
    const OutputTarget target = planOutput(path, "", AudioFormat::Wav, what);
    std::string temporaryPath;
    int fd = -1;
    if (target.kind == OutputTarget::Kind::File)
        fd = createTemporary(target.path, temporaryPath, what);
    else if (target.kind == OutputTarget::Kind::Stream)
        fd = openStream(target.path, what);
    else
        fd = STDOUT_FILENO;
    const auto failWith = [&](int error) {
        if (fd != STDOUT_FILENO) close(fd);
        if (!temporaryPath.empty()) unlink(temporaryPath.c_str());
        throw Failure("cannot write " + what + " '" + path + "': " + std::strerror(error));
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
}

void checkInterrupt() {
    if (pendingSignal != 0) throw Interrupted{pendingSignal};
}

} // namespace render
