#include "ACS_Decoders.h"

#include "ACS_WideWave.h"

#include "ACS_Flac.h"
#include "ACS_Wave.h"

#include <mpg123.h>
#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>

namespace {

// The length in bytes of the MPEG audio Layer III frame whose header is h, or 0 when h is none.
std::size_t Mp3FrameLength(const uint8_t* h)
{
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return 0;
    const int version = (h[1] >> 3) & 3;  // 0: 2.5, 2: 2, 3: 1 (1 is reserved)
    const int layer = (h[1] >> 1) & 3;    // 1: Layer III
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    static const int kbps1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kbps2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int rates[] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int rate = rates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const int bitrate = (mpeg1 ? kbps1 : kbps2)[bitrateIndex] * 1000;
    const int padding = (h[2] >> 1) & 1;
    return static_cast<std::size_t>((mpeg1 ? 144 : 72) * bitrate / rate + padding);
}

std::string TimeText(int64_t frames, int32_t rate)
{
    const int64_t seconds = rate > 0 ? frames / rate : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

TAudioKind AudioKindOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> head(65536);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    const auto at = [&](std::size_t offset, const char* magic) {
        const std::size_t n = std::strlen(magic);
        return head.size() >= offset + n && std::memcmp(head.data() + offset, magic, n) == 0;
    };
    if ((at(0, "RIFF") || at(0, "RF64")) && at(8, "WAVE"))
        return TAudioKind::Wav;
    if (at(0, "OggS") && head.size() > 27) {
        // The first packet of the first page: the stream's identification header.
        const std::size_t packet = 27 + std::size_t{head[26]};
        if (at(packet, "\x01vorbis"))
            return TAudioKind::Vorbis;
        if (at(packet, "OpusHead"))
            return TAudioKind::Opus;
        return TAudioKind::Unknown;
    }
    // An ID3v2 tag (its size in 7-bit bytes) before FLAC or MPEG audio.
    std::size_t start = 0;
    const bool id3 = at(0, "ID3") && head.size() >= 10;
    if (id3)
        start = 10 + ((std::size_t{head[6]} & 0x7F) << 21 | (std::size_t{head[7]} & 0x7F) << 14 |
                      (std::size_t{head[8]} & 0x7F) << 7 | (std::size_t{head[9]} & 0x7F));
    if (at(start, "fLaC"))
        return TAudioKind::Flac;
    // MPEG audio: a frame, and (unless a tag said so already) the next frame where it ends.
    for (std::size_t i = start; i + 4 <= head.size() && i < start + 4096; ++i) {
        const std::size_t length = Mp3FrameLength(head.data() + i);
        if (length == 0)
            continue;
        if (id3 || (i + length + 4 <= head.size() && Mp3FrameLength(head.data() + i + length) != 0))
            return TAudioKind::Mp3;
        if (i + length + 4 > head.size())
            break;
    }
    return TAudioKind::Unknown;
}

const char* AudioKindName(TAudioKind kind)
{
    switch (kind) {
    case TAudioKind::Wav: return "WAV";
    case TAudioKind::Flac: return "FLAC";
    case TAudioKind::Mp3: return "MP3";
    case TAudioKind::Vorbis: return "Ogg Vorbis";
    case TAudioKind::Opus: return "Opus";
    case TAudioKind::Unknown: break;
    }
    return "unknown";
}

bool IsLossy(TAudioKind kind)
{
    return kind == TAudioKind::Mp3 || kind == TAudioKind::Vorbis || kind == TAudioKind::Opus;
}

std::unique_ptr<TACSInput> MakeAudioInput(const std::string& path, TAudioKind kind)
{
    switch (kind) {
    case TAudioKind::Wav: {
        if (IsWideWav(path))
            return std::make_unique<TWideWavIn>(path);
        auto in = std::make_unique<TWaveIn>();
        in->FileName = path;
        return in;
    }
    case TAudioKind::Flac: {
        auto in = std::make_unique<TFlacIn>();
        in->FileName = path;
        return in;
    }
    case TAudioKind::Mp3: return std::make_unique<TMp3In>(path);
    case TAudioKind::Vorbis: return std::make_unique<TVorbisIn>(path);
    case TAudioKind::Opus: return std::make_unique<TOpusIn>(path);
    case TAudioKind::Unknown: break;
    }
    return nullptr;
}

// --- the decoded inputs' window ------------------------------------------------------------------

TDecodedIn::TDecodedIn(std::string fileName)
    : FileName(std::move(fileName))
{
}

TDecodedIn::~TDecodedIn() = default;

void TDecodedIn::Fail(const std::string& why) const
{
    throw EACSException("Cannot decode " + FileName + ": " + why);
}

std::string TDecodedIn::Position() const
{
    const int64_t frames = m_channels > 0 ? DeliveredBytes / 2 / m_channels : 0;
    return "at " + TimeText(frames, m_rate);
}

void TDecodedIn::OpenBriefly()
{
    if (m_open)
        return;
    Open();
    Close();
}

int32_t TDecodedIn::GetChannelCount()
{
    OpenBriefly();
    return m_channels;
}

int32_t TDecodedIn::GetSamplingRate()
{
    OpenBriefly();
    return m_rate;
}

void TDecodedIn::OpenInput()
{
    Open();
    m_open = true;
    m_ended = false;
    m_pcm.clear();
    m_pcmAt = 0;
    DeliveredBytes = 0;
    TotalBytes = m_totalFrames > 0 ? m_totalFrames * m_channels * 2 : -1;
    Active = true;
}

void TDecodedIn::CloseInput()
{
    if (m_open)
        Close();
    m_open = false;
    Active = false;
}

int32_t TDecodedIn::ReadAudio(void* buffer, int32_t bufferSize)
{
    if (!Active)
        throw EACSException("The Stream is not opened");
    while (m_pcmAt == m_pcm.size() && !m_ended) {
        m_pcm.clear();
        m_pcmAt = 0;
        m_ended = !Decode(m_pcm);
    }
    const std::size_t samples = std::min(m_pcm.size() - m_pcmAt, static_cast<std::size_t>(std::max(bufferSize, 0)) / 2);
    std::memcpy(buffer, m_pcm.data() + m_pcmAt, samples * 2);  // (little-endian: as WAV stores it)
    m_pcmAt += samples;
    DeliveredBytes += static_cast<int64_t>(samples * 2);
    return static_cast<int32_t>(samples * 2);
}

// --- MP3 -----------------------------------------------------------------------------------------

struct TMp3In::TState {
    mpg123_handle* Handle = nullptr;
};

TMp3In::TMp3In(std::string fileName)
    : TDecodedIn(std::move(fileName))
    , m_state(std::make_unique<TState>())
{
}

TMp3In::~TMp3In()
{
    Close();
}

void TMp3In::Open()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });
    Close();
    int error = MPG123_OK;
    mpg123_handle* h = mpg123_new(nullptr, &error);
    if (!h)
        Fail("the MP3 decoder cannot start");
    m_state->Handle = h;
    // Gapless: the encoder's delay and padding (the LAME tag) are not audio.
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    mpg123_format_none(h);
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i)
        mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open(h, FileName.c_str()) != MPG123_OK)
        Fail(std::string("the file cannot be opened (") + mpg123_strerror(h) + ")");
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK || rate <= 0)
        Fail("it is not an MP3 file");
    m_rate = static_cast<int32_t>(rate);
    m_channels = channels;
    const off_t length = mpg123_length(h);
    m_totalFrames = length > 0 ? length : 0;
}

void TMp3In::Close()
{
    if (m_state && m_state->Handle) {
        mpg123_close(m_state->Handle);
        mpg123_delete(m_state->Handle);
        m_state->Handle = nullptr;
    }
}

bool TMp3In::Decode(std::vector<int16_t>& pcm)
{
    unsigned char buffer[32768];
    std::size_t done = 0;
    const int result = mpg123_read(m_state->Handle, buffer, sizeof buffer, &done);
    const std::size_t at = pcm.size();
    pcm.resize(at + done / 2);
    std::memcpy(pcm.data() + at, buffer, done / 2 * 2);
    if (result == MPG123_DONE)
        return false;
    if (result == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(m_state->Handle, &rate, &channels, &encoding);
        if (rate != m_rate || channels != m_channels)
            Fail("its format changes " + Position());
        return true;
    }
    if (result != MPG123_OK)
        Fail(std::string("the file is damaged ") + Position() + " (" + mpg123_strerror(m_state->Handle) + ")");
    return true;
}

// --- Ogg Vorbis ----------------------------------------------------------------------------------

struct TVorbisIn::TState {
    OggVorbis_File File{};
    bool Open = false;
};

TVorbisIn::TVorbisIn(std::string fileName)
    : TDecodedIn(std::move(fileName))
    , m_state(std::make_unique<TState>())
{
}

TVorbisIn::~TVorbisIn()
{
    Close();
}

void TVorbisIn::Open()
{
    Close();
    const int result = ov_fopen(FileName.c_str(), &m_state->File);
    if (result != 0)
        Fail(result == OV_ENOTVORBIS || result == OV_EBADHEADER ? "it is not an Ogg Vorbis file"
             : result == OV_EREAD                              ? std::string("the file cannot be read (") + std::strerror(errno) + ")"
                                                               : "its Vorbis headers are damaged");
    m_state->Open = true;
    const vorbis_info* info = ov_info(&m_state->File, -1);
    if (!info || info->channels < 1 || info->rate <= 0)
        Fail("it is not an Ogg Vorbis file");
    m_channels = info->channels;
    m_rate = static_cast<int32_t>(info->rate);
    const ogg_int64_t total = ov_pcm_total(&m_state->File, -1);
    m_totalFrames = total > 0 ? total : 0;
}

void TVorbisIn::Close()
{
    if (m_state && m_state->Open) {
        ov_clear(&m_state->File);
        m_state->Open = false;
    }
}

bool TVorbisIn::Decode(std::vector<int16_t>& pcm)
{
    char buffer[32768];
    int section = 0;
    const long got = ov_read(&m_state->File, buffer, sizeof buffer, 0 /* little-endian */, 2, 1, &section);
    if (got == 0)
        return false;
    if (got < 0)
        Fail("the file is damaged " + Position() + (got == OV_HOLE ? " (data is missing)" : " (a page cannot be read)"));
    // A chained file whose next stream has another layout is not one piece of audio.
    if (const vorbis_info* info = ov_info(&m_state->File, section);
        info && (info->channels != m_channels || info->rate != m_rate))
        Fail("its format changes " + Position());
    const std::size_t at = pcm.size();
    pcm.resize(at + static_cast<std::size_t>(got) / 2);
    std::memcpy(pcm.data() + at, buffer, static_cast<std::size_t>(got) / 2 * 2);
    return true;
}

// --- Opus ----------------------------------------------------------------------------------------

struct TOpusIn::TState {
    OggOpusFile* File = nullptr;
};

TOpusIn::TOpusIn(std::string fileName)
    : TDecodedIn(std::move(fileName))
    , m_state(std::make_unique<TState>())
{
}

TOpusIn::~TOpusIn()
{
    Close();
}

void TOpusIn::Open()
{
    Close();
    int error = 0;
    m_state->File = op_open_file(FileName.c_str(), &error);
    if (!m_state->File)
        Fail(error == OP_EFAULT ? std::string("the file cannot be read (") + std::strerror(errno) + ")"
             : error == OP_ENOTFORMAT || error == OP_EBADHEADER ? "it is not an Opus file"
                                                               : "its Opus headers are damaged");
    m_channels = op_channel_count(m_state->File, -1);
    m_rate = 48000;  // what Opus decodes to, whatever the source's rate was
    const ogg_int64_t total = op_pcm_total(m_state->File, -1);
    m_totalFrames = total > 0 ? total : 0;
}

void TOpusIn::Close()
{
    if (m_state && m_state->File) {
        op_free(m_state->File);
        m_state->File = nullptr;
    }
}

bool TOpusIn::Decode(std::vector<int16_t>& pcm)
{
    // 120 ms at 48 kHz, the longest packet, for every channel. Decoded as float and rounded
    // here: opusfile's own 16-bit output adds noise-shaped dither, which a conversion that may
    // dither later (or keep more bits) does not want twice.
    std::vector<float> buffer(static_cast<std::size_t>(5760 * std::max(m_channels, 1)));
    int link = 0;
    const int frames = op_read_float(m_state->File, buffer.data(), static_cast<int>(buffer.size()), &link);
    if (frames == 0)
        return false;
    if (frames < 0)
        Fail("the file is damaged " + Position() + (frames == OP_HOLE ? " (data is missing)" : " (a packet cannot be decoded)"));
    if (op_channel_count(m_state->File, link) != m_channels)
        Fail("its format changes " + Position());
    const std::size_t count = static_cast<std::size_t>(frames) * static_cast<std::size_t>(m_channels);
    for (std::size_t i = 0; i < count; ++i)
        pcm.push_back(static_cast<int16_t>(std::clamp(std::lrint(buffer[i] * 32768.0f), -32768L, 32767L)));
    return true;
}
