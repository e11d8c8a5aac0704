// Reading and writing audio files (WAV, FLAC, AIFF) as planar float channels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vsthost {

struct AudioData {
    double sampleRate = 0.0;
    std::vector<std::vector<float>> channels;  // planar, all of equal length
    int64_t frames() const { return channels.empty() ? 0 : static_cast<int64_t>(channels[0].size()); }
};

// Reads a whole file; integer formats come back scaled to [-1, 1). False with a one-line reason.
bool readAudioFile(const std::string& path, AudioData& audio, std::string& error);

// Sample formats of written files.
enum class SampleFormat { Pcm16, Pcm24, Pcm32, Float };

// Parses "16", "24", "32" or "float". False for anything else.
bool parseSampleFormat(const std::string& text, SampleFormat& format);

// The container follows the file name's extension: .wav, .flac, .aif or .aiff.
// Default sample format: float for WAV and AIFF, 24-bit for FLAC (which has no float samples).
bool defaultSampleFormat(const std::string& path, SampleFormat& format, std::string& error);

// A file written block by block. Integer formats clip at full scale rather than wrap around.
class AudioWriter {
public:
    static std::unique_ptr<AudioWriter> create(const std::string& path, double sampleRate, int channels,
                                               SampleFormat format, std::string& error);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;

    // Appends frames from planar channels starting at offset. False with a reason on a write error.
    bool write(const std::vector<std::vector<float>>& channels, int64_t offset, int64_t frames, std::string& error);
    // Flushes and closes; false when the file could not be completed.
    bool close(std::string& error);
    // Samples beyond full scale that an integer format had to clip.
    int64_t clippedSamples() const { return clipped_; }

private:
    AudioWriter() = default;
    void* file_ = nullptr;
    int channels_ = 0;
    bool integer_ = false;
    int64_t clipped_ = 0;
    std::vector<float> interleaved_;
    std::string path_;
};

}  // namespace vsthost
