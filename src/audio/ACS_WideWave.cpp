#include "ACS_WideWave.h"

#include "ACS_Bytes.h"
#include "ACS_Types.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

constexpr uint16_t FormatPcm = 1, FormatFloat = 3, FormatExtensible = 0xFFFE;

struct TWideHeader {
    bool Found = false;  // a "fmt " chunk this reader is for, then "data"
    int32_t Channels = 0, Rate = 0, Bits = 0, Container = 0;
    bool Float = false;
    int64_t DataOffset = 0, DataSize = 0;
};

// The chunks of a RIFF/WAVE file up to "data": its format when it is one of this reader's.
TWideHeader WalkHeader(std::ifstream& in)
{
    TWideHeader h;
    uint8_t head[12];
    if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return h;
    bool format = false;
    for (int chunks = 0; chunks < 64; ++chunks) {
        uint8_t chunk[8];
        if (!in.read(reinterpret_cast<char*>(chunk), 8))
            return h;
        const uint32_t size = Get32(chunk + 4);
        const std::streamoff start = in.tellg();
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t fmt[40] = {};
            if (size < 16 || !in.read(reinterpret_cast<char*>(fmt), std::min<uint32_t>(size, 40)))
                return h;
            uint16_t tag = Get16(fmt);
            h.Channels = Get16(fmt + 2);
            h.Rate = static_cast<int32_t>(Get32(fmt + 4));
            h.Container = Get16(fmt + 14);
            h.Bits = h.Container;
            if (tag == FormatExtensible && size >= 40) {
                if (const uint16_t valid = Get16(fmt + 18); valid > 0 && valid <= h.Container)
                    h.Bits = valid;
                tag = Get16(fmt + 24);  // the sub-format GUID's first two bytes
                format = tag == FormatPcm || tag == FormatFloat;
                h.Float = tag == FormatFloat;
                if (!h.Float && h.Container != 16 && h.Container != 24 && h.Container != 32)
                    format = false;
            } else if (tag == FormatPcm) {
                format = h.Container == 24 || h.Container == 32;
            } else if (tag == FormatFloat) {
                h.Float = true;
                format = h.Container == 32 || h.Container == 64;
            }
            if (h.Float && h.Container != 32 && h.Container != 64)
                format = false;
            if (h.Channels < 1 || h.Channels > 8 || h.Rate < 1 || h.Rate > 768000)
                format = false;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            h.Found = format;
            h.DataOffset = start;
            h.DataSize = size;
            return h;
        }
        in.seekg(start + static_cast<std::streamoff>(size) + (size & 1));
    }
    return h;
}

}  // namespace

bool IsWideWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return WalkHeader(in).Found;
}

TWideWavIn::TWideWavIn(std::string fileName)
    : FileName(std::move(fileName))
{
}

TWideWavIn::~TWideWavIn() = default;

void TWideWavIn::ReadHeader()
{
    if (m_read)
        return;
    std::ifstream in(FileName, std::ios::binary);
    if (!in)
        throw EACSException("Cannot read " + FileName + ": " + std::strerror(errno));
    const TWideHeader h = WalkHeader(in);
    if (!h.Found)
        throw EACSException("Cannot read " + FileName + ": it is not a WAV file of a kind Sonvale reads.");
    m_channels = h.Channels;
    m_rate = h.Rate;
    m_bits = h.Bits;
    m_container = h.Container;
    m_float = h.Float;
    m_dataOffset = h.DataOffset;
    // A size the file cannot hold (streamed, or cut short): as far as it goes.
    in.seekg(0, std::ios::end);
    const int64_t end = static_cast<int64_t>(in.tellg());
    m_dataSize = std::min<int64_t>(h.DataSize, std::max<int64_t>(end - m_dataOffset, 0));
    m_dataSize -= m_dataSize % (int64_t{m_channels} * (m_container / 8));
    m_read = true;
}

int32_t TWideWavIn::GetSampleBits()
{
    ReadHeader();
    return m_keepWide && (m_bits > 16 || m_float) ? 24 : 16;
}

int32_t TWideWavIn::GetChannelCount()
{
    ReadHeader();
    return m_channels;
}

int32_t TWideWavIn::GetSamplingRate()
{
    ReadHeader();
    return m_rate;
}

int32_t TWideWavIn::SourceBits()
{
    ReadHeader();
    return m_bits;
}

bool TWideWavIn::SourceFloat()
{
    ReadHeader();
    return m_float;
}

void TWideWavIn::OpenInput()
{
    ReadHeader();
    m_file.close();
    m_file.clear();
    m_file.open(FileName, std::ios::binary);
    if (!m_file)
        throw EACSException("Cannot read " + FileName + ": " + std::strerror(errno));
    m_file.seekg(m_dataOffset);
    m_left = m_dataSize;
    m_dither.Restart();  // the same noise on every run
    const int64_t frames = m_dataSize / (int64_t{m_channels} * (m_container / 8));
    TotalBytes = frames * m_channels * (GetSampleBits() / 8);
    DeliveredBytes = 0;
    Active = true;
}

void TWideWavIn::CloseInput()
{
    m_file.close();
    Active = false;
}

int32_t TWideWavIn::ReadAudio(void* buffer, int32_t bufferSize)
{
    if (!Active)
        throw EACSException("The Stream is not opened");
    const int32_t outBits = GetSampleBits(), outBytes = outBits / 8, inBytes = m_container / 8;
    const int64_t frameIn = int64_t{m_channels} * inBytes, frameOut = int64_t{m_channels} * outBytes;
    const int64_t frames = std::min<int64_t>(std::max(bufferSize, 0) / frameOut, m_left / frameIn);
    if (frames <= 0)
        return 0;
    m_raw.resize(static_cast<std::size_t>(frames * frameIn));
    m_file.read(reinterpret_cast<char*>(m_raw.data()), static_cast<std::streamsize>(m_raw.size()));
    const int64_t got = static_cast<int64_t>(m_file.gcount()) / frameIn;
    if (got <= 0)
        return 0;
    m_left -= got * frameIn;
    // Rounded with dither where bits are lost: a float source, or more bits than delivered.
    const bool dither = m_float || m_bits > outBits;
    const double full = std::ldexp(1.0, outBits - 1);
    auto* out = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < got * m_channels; ++i) {
        const uint8_t* p = m_raw.data() + i * inBytes;
        double x;  // in steps of the output
        if (m_float) {
            float f;
            double d;
            if (m_container == 32)
                std::memcpy(&f, p, 4), d = f;  // little-endian, as the machine
            else
                std::memcpy(&d, p, 8);
            x = std::isfinite(d) ? d * full : 0.0;
        } else {
            // The container's integer, at the top of 32 bits.
            const int32_t v = m_container == 16   ? static_cast<int32_t>(uint32_t{Get16(p)} << 16)
                              : m_container == 24 ? static_cast<int32_t>(static_cast<uint32_t>(GetInt24(p)) << 8)
                                                  : static_cast<int32_t>(Get32(p));
            x = std::ldexp(static_cast<double>(v), outBits - 32);
        }
        const auto s = dither ? m_dither.Round(x, outBits)
                              : static_cast<int32_t>(std::clamp(std::nearbyint(x), -full, full - 1));
        if (outBytes == 3)
            PutInt24(out, s);
        else
            Put16(out, static_cast<uint32_t>(s));
        out += outBytes;
    }
    const int32_t bytes = static_cast<int32_t>(got * frameOut);
    DeliveredBytes += bytes;
    return bytes;
}
