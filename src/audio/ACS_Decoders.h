#pragma once
// The compressed files a library holds, as audio inputs: MP3 (libmpg123), Ogg Vorbis
// (libvorbisfile) and Opus (libopusfile), each delivering 16-bit little-endian PCM at the file's
// own rate (Opus: always 48000 Hz). A file's kind is told by its content, never by its name. A
// decoding error names the file and the position (minutes:seconds of audio) where it happened.

#include "ACS_Classes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class TAudioKind { Unknown, Wav, Flac, Mp3, Vorbis, Opus };

// What the file's first bytes say it is: "RIFF....WAVE", "fLaC" (after an ID3v2 tag too),
// "OggS" whose first packet is Vorbis's or Opus's head, an ID3v2 tag or an MPEG audio frame sync.
TAudioKind AudioKindOf(const std::string& path);
const char* AudioKindName(TAudioKind kind);  // "WAV", "FLAC", "MP3", "Ogg Vorbis", "Opus", "unknown"
// MP3, Ogg Vorbis and Opus: what they hold was thrown away once.
bool IsLossy(TAudioKind kind);

// The input for a file of any kind above (nothing for Unknown); a WAV file of more than 16 bits
// (or floating point) gets TWideWavIn, 16 bits with dither unless asked for 24.
std::unique_ptr<TACSInput> MakeAudioInput(const std::string& path, TAudioKind kind);

// A decoder that fills a window of PCM as it is read: OpenInput opens the file (raising when it
// is not of its kind), ReadAudio hands out what was decoded and decodes on.
class TDecodedIn : public TACSInput {
public:
    explicit TDecodedIn(std::string fileName);
    ~TDecodedIn() override;

    const std::string FileName;

    // 16 bits always; the others from the file (opened for a moment when closed).
    int32_t GetSampleBits() override { return 16; }
    int32_t GetChannelCount() override;
    int32_t GetSamplingRate() override;
    int32_t ReadAudio(void* buffer, int32_t bufferSize) override;
    void OpenInput() override;
    void CloseInput() override;

protected:
    // Opens the file and sets m_channels, m_rate and m_totalFrames (0: unknown); raises (Fail)
    // when it is none of its kind.
    virtual void Open() = 0;
    virtual void Close() = 0;
    // Appends decoded samples to pcm; false at the end of the stream. Raises on a damaged stream.
    virtual bool Decode(std::vector<int16_t>& pcm) = 0;
    [[noreturn]] void Fail(const std::string& why) const;
    // "at 01:23": where the audio delivered so far ends.
    std::string Position() const;

    int32_t m_channels = 0, m_rate = 0;
    int64_t m_totalFrames = 0;

private:
    void OpenBriefly();

    bool m_open = false;
    bool m_ended = false;
    std::vector<int16_t> m_pcm;
    std::size_t m_pcmAt = 0;  // samples of m_pcm handed out
};

class TMp3In : public TDecodedIn {
public:
    explicit TMp3In(std::string fileName);
    ~TMp3In() override;

protected:
    void Open() override;
    void Close() override;
    bool Decode(std::vector<int16_t>& pcm) override;

private:
    struct TState;
    std::unique_ptr<TState> m_state;
};

class TVorbisIn : public TDecodedIn {
public:
    explicit TVorbisIn(std::string fileName);
    ~TVorbisIn() override;

protected:
    void Open() override;
    void Close() override;
    bool Decode(std::vector<int16_t>& pcm) override;

private:
    struct TState;
    std::unique_ptr<TState> m_state;
};

class TOpusIn : public TDecodedIn {
public:
    explicit TOpusIn(std::string fileName);
    ~TOpusIn() override;

protected:
    void Open() override;
    void Close() override;
    bool Decode(std::vector<int16_t>& pcm) override;

private:
    struct TState;
    std::unique_ptr<TState> m_state;
};
