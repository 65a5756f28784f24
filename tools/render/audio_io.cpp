#include "tools/render/audio_io.h"

#include "tools/render/cli.h"

#include <sndfile.h>

#include <cerrno>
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

OutputFile::OutputFile(const std::string& filePath, int rate, int channels, int bits)
    : path(filePath) {
    const int fd = createTemporary(path, temporaryPath, "output");
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | (bits == 16   ? SF_FORMAT_PCM_16
                                   : bits == 24 ? SF_FORMAT_PCM_24
                                                : SF_FORMAT_FLOAT);
    file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr) {
        const std::string why = sf_strerror(nullptr);
        close(fd);
        discard();
        throw Failure("cannot write output '" + path + "': " + why);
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

void OutputFile::discard() {
    if (file != nullptr) sf_close(file);
    file = nullptr;
    if (!temporaryPath.empty()) unlink(temporaryPath.c_str());
    temporaryPath.clear();
}

void OutputFile::write(const float* interleaved, int32_t frames) {
    if (frames <= 0) return;
    if (sf_writef_float(file, interleaved, frames) != frames)
        throw Failure("cannot write output '" + path + "': " + sf_strerror(file));
}

void OutputFile::commit() {
    const int closed = sf_close(file);
    file = nullptr;
    if (closed != 0) {
        discard();
        throw Failure("cannot write output '" + path + "': " + sf_error_number(closed));
    }
    renameIntoPlace(temporaryPath, path, "output");
    temporaryPath.clear();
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
    checkOutputPath(path, "");
    std::string temporaryPath;
    const int fd = createTemporary(path, temporaryPath, what);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            close(fd);
            unlink(temporaryPath.c_str());
            throw Failure("cannot write " + what + " '" + path + "': " + std::strerror(error));
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) {
        const int error = errno;
        unlink(temporaryPath.c_str());
        throw Failure("cannot write " + what + " '" + path + "': " + std::strerror(error));
    }
    renameIntoPlace(temporaryPath, path, what);
}

void checkOutputPath(const std::string& path, const std::string& input) {
    struct stat out {};
    if (stat(path.c_str(), &out) != 0) return;
    if (S_ISDIR(out.st_mode)) throw Failure("cannot write '" + path + "': it is a directory");
    struct stat in {};
    if (!input.empty() && stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino)
        throw Failure("output '" + path + "' is the input file; choose another output name");
}

} // namespace render
