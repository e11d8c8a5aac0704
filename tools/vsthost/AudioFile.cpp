/*
 * Reads and writes sound files through libsndfile, keeping one vector per channel in memory and
 * interleaving only where samples pass to or from the library. For writing, the path's extension
 * chooses the container; for reading, the library works out the type itself. A writer comes from
 * create(), takes any number of write() calls and should end with close(), because the destructor
 * also closes the file but cannot report an error. File operations signal failure by a false or
 * null result and put the reason in error.
 */
#include "tools/vsthost/AudioFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vsthost {

namespace {

std::string lowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "a.b/take" has no extension, while
    // "a.b/take.WAV" gives "wav".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    // tolower() is undefined for negative values, which a plain char can hold for non-ASCII
    // letters, hence the cast.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Sets container only on success and error only on failure.
bool containerFor(const std::string& path, int& container, std::string& error) {
    const std::string ext = lowerExtension(path);
    if (ext == "wav") container = SF_FORMAT_WAV;
    else if (ext == "flac") container = SF_FORMAT_FLAC;
    else if (ext == "aif" || ext == "aiff") container = SF_FORMAT_AIFF;
    else {
        error = "cannot tell the file type of '" + path + "': use .wav, .flac, .aif or .aiff";
        return false;
    }
    return true;
}

}  // namespace

// Replaces the contents of audio once the header has been accepted. A failure after that can leave
// part of the samples in it, so use it only when the result is true.
bool readAudioFile(const std::string& path, AudioData& audio, std::string& error) {
    // libsndfile expects the format field to be zero when opening for reading, except for raw
    // data.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // There is no handle after a failed open, so the library is asked for its general last
        // error.
        error = "cannot read '" + path + "': " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        error = "'" + path + "' has no audio channels";
        return false;
    }
    const int channels = info.channels;
    audio.sampleRate = info.samplerate;
    audio.channels.assign(channels, {});
    std::vector<float> block(static_cast<size_t>(4096) * channels);
    for (;;) {
        // Counts frames, not single values: in a stereo block, the right sample of frame 3 is at
        // index 7.
        const sf_count_t got = sf_readf_float(file, block.data(), 4096);
        // The end of the file and a read error both stop the loop; the status fetched below tells
        // them apart.
        if (got <= 0) break;
        for (int c = 0; c < channels; ++c)
            for (sf_count_t i = 0; i < got; ++i) audio.channels[c].push_back(block[i * channels + c]);
    }
    // Must be fetched before closing, which invalidates the handle.
    const int status = sf_error(file);
    sf_close(file);
    if (status != SF_ERR_NO_ERROR) {
        error = "cannot read '" + path + "': " + sf_error_number(status);
        return false;
    }
    if (audio.frames() == 0) {
        error = "'" + path + "' holds no samples";
        return false;
    }
    return true;
}

// Accepts exactly these four spellings and leaves format unchanged for anything else.
bool parseSampleFormat(const std::string& text, SampleFormat& format) {
    if (text == "16") format = SampleFormat::Pcm16;
    else if (text == "24") format = SampleFormat::Pcm24;
    else if (text == "32") format = SampleFormat::Pcm32;
    else if (text == "float") format = SampleFormat::Float;
    else return false;
    return true;
}

bool defaultSampleFormat(const std::string& path, SampleFormat& format, std::string& error) {
    int container = 0;
    if (!containerFor(path, container, error)) return false;
    // FLAC stores integers only, so it gets 24 bits; the other containers can hold float.
    format = container == SF_FORMAT_FLAC ? SampleFormat::Pcm24 : SampleFormat::Float;
    return true;
}

std::unique_ptr<AudioWriter> AudioWriter::create(const std::string& path, double sampleRate, int channels,
                                                 SampleFormat format, std::string& error) {
    int container = 0;
    if (!containerFor(path, container, error)) return nullptr;
    int subtype = SF_FORMAT_FLOAT;
    switch (format) {
        case SampleFormat::Pcm16: subtype = SF_FORMAT_PCM_16; break;
        case SampleFormat::Pcm24: subtype = SF_FORMAT_PCM_24; break;
        case SampleFormat::Pcm32: subtype = SF_FORMAT_PCM_32; break;
        case SampleFormat::Float: subtype = SF_FORMAT_FLOAT; break;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    info.channels = channels;
    info.format = container | subtype;
    // Checked before opening, so an impossible combination such as float in FLAC does not create
    // or empty a file.
    if (!sf_format_check(&info)) {
        error = "'" + path + "': this file type cannot hold " +
                (format == SampleFormat::Float ? std::string("float") : std::string("that integer")) +
                " samples with " + std::to_string(channels) + " channels";
        return nullptr;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        error = "cannot write '" + path + "': " + sf_strerror(nullptr);
        return nullptr;
    }
    std::unique_ptr<AudioWriter> writer(new AudioWriter());
    // From here on the writer owns the handle and closes it.
    writer->file_ = file;
    writer->channels_ = channels;
    writer->integer_ = format != SampleFormat::Float;
    writer->path_ = path;
    // Without this, libsndfile lets values beyond full scale wrap around in integer files, turning
    // a loud peak into one of opposite sign.
    if (writer->integer_) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The peak chunk of float files carries the time of writing: without it, the same render gives the
    // same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return writer;
}

AudioWriter::~AudioWriter() {
    if (file_) sf_close(static_cast<SNDFILE*>(file_));
}

// Takes frames samples from offset on, so each channel used must reach offset + frames. Channels
// the file has but the caller does not supply are written as silence, and surplus ones are
// ignored.
bool AudioWriter::write(const std::vector<std::vector<float>>& channels, int64_t offset, int64_t frames,
                        std::string& error) {
    if (!file_) {
        error = "'" + path_ + "' is closed";
        return false;
    }
    interleaved_.resize(static_cast<size_t>(frames) * channels_);
    for (int c = 0; c < channels_; ++c) {
        const std::vector<float>* source = c < static_cast<int>(channels.size()) ? &channels[c] : nullptr;
        for (int64_t i = 0; i < frames; ++i) {
            const float s = source ? (*source)[offset + i] : 0.0f;
            // Full scale itself does not count. The negated test also catches NaN, for which a
            // plain "greater than 1" would be false. Float files can hold such values, so nothing
            // is counted for them.
            if (integer_ && !(std::fabs(s) <= 1.0f)) ++clipped_;
            interleaved_[i * channels_ + c] = s;
        }
    }
    if (sf_writef_float(static_cast<SNDFILE*>(file_), interleaved_.data(), frames) != frames) {
        error = "cannot write '" + path_ + "': " + sf_strerror(static_cast<SNDFILE*>(file_));
        return false;
    }
    return true;
}

bool AudioWriter::close(std::string& error) {
    // Closing again is no error, so a second call reports success.
    if (!file_) return true;
    SNDFILE* file = static_cast<SNDFILE*>(file_);
    // Cleared before closing, so that the destructor does not close the same handle again, even if
    // closing fails.
    file_ = nullptr;
    sf_write_sync(file);
    // Closing can still fail while the last data and the header are completed, so a file counts as
    // finished only after this succeeds.
    if (sf_close(file) != 0) {
        error = "cannot complete '" + path_ + "'";
        return false;
    }
    return true;
}

}  // namespace vsthost
