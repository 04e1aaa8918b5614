#include "ACS_WideWave.h"

#include "ACS_Decoders.h"
#include "ACS_Flac.h"
#include "AudioTestSupport.h"
#include "TestSupport.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace {

class WideWaveTest : public TempDirTest {
protected:
    // A WAV file of the samples' bytes: format tag 1 (PCM), 3 (float) or 0xFFFE (extensible, its
    // sub-format sub and valid bits).
    std::string Wav(const std::string& name, uint16_t tag, int channels, int container, const std::vector<uint8_t>& data,
                    uint16_t sub = 1, int valid = 0) const
    {
        std::string b = "RIFF....WAVE";
        const auto le = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                b += static_cast<char>(v >> (8 * i));
        };
        const bool ext = tag == 0xFFFE;
        b += "fmt ";
        le(ext ? 40 : 16, 4);
        le(tag, 2);
        le(static_cast<uint32_t>(channels), 2);
        le(44100, 4);
        le(static_cast<uint32_t>(44100 * channels * container / 8), 4);
        le(static_cast<uint32_t>(channels * container / 8), 2);
        le(static_cast<uint32_t>(container), 2);
        if (ext) {
            le(22, 2);
            le(static_cast<uint32_t>(valid ? valid : container), 2);
            le(3, 4);
            le(sub, 2);
            b += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
        }
        b += "LIST";  // a chunk to walk past
        le(3, 4);
        b += std::string("abc\0", 4);  // odd size, padded
        b += "data";
        le(static_cast<uint32_t>(data.size()), 4);
        b.append(data.begin(), data.end());
        WriteFile(name, b);
        return Path(name);
    }
    static std::vector<uint8_t> Int24(const std::vector<int32_t>& samples)
    {
        std::vector<uint8_t> b;
        for (const int32_t s : samples)
            for (int i = 0; i < 3; ++i)
                b.push_back(static_cast<uint8_t>(s >> (8 * i)));
        return b;
    }
    static std::vector<uint8_t> Float32(const std::vector<float>& samples)
    {
        std::vector<uint8_t> b(samples.size() * 4);
        std::memcpy(b.data(), samples.data(), b.size());
        return b;
    }
    static std::vector<int32_t> Read(TWideWavIn& in, bool wide)
    {
        in.KeepWide(wide);
        in.OpenInput();
        const std::vector<uint8_t> bytes = ReadAll(in, 6 * 7);  // a piece of whole frames at 16 and 24 bits
        in.CloseInput();
        std::vector<int32_t> samples;
        const std::size_t size = in.GetSampleBits() == 24 ? 3 : 2;  // (a 16-bit source stays 16)
        for (std::size_t i = 0; i + size <= bytes.size(); i += size) {
            if (size == 2)
                samples.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
            else
                samples.push_back(static_cast<int32_t>(uint32_t{bytes[i]} << 8 | uint32_t{bytes[i + 1]} << 16 |
                                                       uint32_t{bytes[i + 2]} << 24) >> 8);
        }
        return samples;
    }
};

// Which WAV files this reader is for: more than 16 bits, floating point, or extensible; plain 8-
// and 16-bit PCM stay with the WAV reader.
TEST_F(WideWaveTest, WhichFilesAreWide)
{
    EXPECT_TRUE(IsWideWav(Wav("24.wav", 1, 2, 24, Int24({1, 2}))));
    EXPECT_TRUE(IsWideWav(Wav("32.wav", 1, 2, 32, std::vector<uint8_t>(8))));
    EXPECT_TRUE(IsWideWav(Wav("f32.wav", 3, 2, 32, Float32({0, 0}))));
    EXPECT_TRUE(IsWideWav(Wav("f64.wav", 3, 1, 64, std::vector<uint8_t>(8))));
    EXPECT_TRUE(IsWideWav(Wav("e16.wav", 0xFFFE, 2, 16, std::vector<uint8_t>(4))));
    EXPECT_TRUE(IsWideWav(Wav("e24.wav", 0xFFFE, 2, 32, std::vector<uint8_t>(8), 1, 24)));
    EXPECT_FALSE(IsWideWav(Wav("16.wav", 1, 2, 16, std::vector<uint8_t>(4))));
    EXPECT_FALSE(IsWideWav(Wav("8.wav", 1, 2, 8, std::vector<uint8_t>(2))));
    EXPECT_FALSE(IsWideWav(Wav("f16.wav", 3, 2, 16, std::vector<uint8_t>(4))));
    EXPECT_FALSE(IsWideWav(Wav("e8.wav", 0xFFFE, 2, 8, std::vector<uint8_t>(2))));
    EXPECT_FALSE(IsWideWav(Wav("adpcm.wav", 0xFFFE, 2, 24, Int24({1, 2}), 2)));
    EXPECT_FALSE(IsWideWav(Wav("nine.wav", 1, 9, 24, Int24({1}))));
    WriteFile("text.wav", "RIFF");
    EXPECT_FALSE(IsWideWav(Path("text.wav")));
    EXPECT_FALSE(IsWideWav(Path("missing.wav")));
}

// Kept at 24 bits: 24-bit samples exactly, whatever their container (24 valid bits in 32), a
// 16-bit extensible file exactly at 16; the ends of the range included.
TEST_F(WideWaveTest, TwentyFourBitsKeptExactly)
{
    const std::vector<int32_t> samples = {0, 1, -1, 8388607, -8388608, 123456, -654321, 255, 256, -257};
    TWideWavIn packed(Wav("24.wav", 1, 2, 24, Int24(samples)));
    EXPECT_EQ(packed.GetSampleBits(), 16);
    packed.KeepWide(true);
    EXPECT_EQ(packed.GetSampleBits(), 24);
    EXPECT_EQ(Read(packed, true), samples);
    std::vector<uint8_t> in32;
    for (const int32_t s : samples)
        for (int i = 0; i < 4; ++i)
            in32.push_back(static_cast<uint8_t>(static_cast<uint32_t>(s) << 8 >> (8 * i)));
    TWideWavIn loose(Wav("e24.wav", 0xFFFE, 2, 32, in32, 1, 24));
    EXPECT_EQ(Read(loose, true), samples);

    std::vector<uint8_t> in16;
    for (const int16_t s : {0, 1, -1, 32767, -32768, 1234})
        in16.push_back(static_cast<uint8_t>(s)), in16.push_back(static_cast<uint8_t>(s >> 8));
    TWideWavIn e16(Wav("e16.wav", 0xFFFE, 2, 16, in16));
    e16.KeepWide(true);
    EXPECT_EQ(e16.GetSampleBits(), 16);
    EXPECT_EQ(Read(e16, true), (std::vector<int32_t>{0, 1, -1, 32767, -32768, 1234}));
}

// Brought to 16 bits with TPDF dither: each sample within a step of its exact value, the error
// spread both ways and averaging to nothing (not truncation, not plain rounding); full scale and
// beyond held, NaN silent; the same bytes on every run.
TEST_F(WideWaveTest, SixteenBitsWithDither)
{
    std::vector<int32_t> ramp;
    for (int i = 0; i < 20000; ++i)
        ramp.push_back((i * 97 % 65536 - 32768) * 256 + (i * 31 % 256));
    TWideWavIn in(Wav("ramp.wav", 1, 2, 24, Int24(ramp)));
    const std::vector<int32_t> got = Read(in, false);
    ASSERT_EQ(got.size(), ramp.size());
    double sum = 0;
    int rounded = 0;
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        const double exact = ramp[i] / 256.0, error = got[i] - exact;
        EXPECT_LT(std::abs(error), 1.5) << i;
        sum += error;
        rounded += got[i] == std::clamp(static_cast<int>(std::lround(exact)), -32768, 32767);
    }
    EXPECT_NEAR(sum / static_cast<double>(ramp.size()), 0.0, 0.02);
    EXPECT_LT(rounded, static_cast<int>(ramp.size()) * 9 / 10) << "no dither";
    EXPECT_GT(rounded, static_cast<int>(ramp.size()) / 3);
    EXPECT_EQ(Read(in, false), got) << "another run, another noise";

    TWideWavIn floats(Wav("f.wav", 3, 2, 32, Float32({0.5f, -0.5f, 1.0f, -1.0f, 7.0f, -7.0f, NAN, 0.25f})));
    const std::vector<int32_t> f = Read(floats, false);
    ASSERT_EQ(f.size(), 8u);
    EXPECT_NEAR(f[0], 16384, 1);
    EXPECT_NEAR(f[1], -16384, 1);
    EXPECT_GE(f[2], 32766);
    EXPECT_LE(f[3], -32767);
    EXPECT_EQ(f[4], 32767);
    EXPECT_EQ(f[5], -32768);
    EXPECT_NEAR(f[6], 0, 1);
    EXPECT_NEAR(f[7], 8192, 1);
    TWideWavIn wideFloats(Wav("f24.wav", 3, 2, 32, Float32({0.5f, -1.0f})));
    const std::vector<int32_t> w = Read(wideFloats, true);
    EXPECT_NEAR(w[0], 4194304, 1);
    EXPECT_LE(w[1], -8388607);
}

// A header whose data runs past the end (a copy cut short, or a stream that never wrote its size):
// as far as whole frames go. Through MakeAudioInput a wide WAV gets this reader.
TEST_F(WideWaveTest, ACutFileGoesAsFarAsItHolds)
{
    const std::string path = Wav("cut.wav", 1, 2, 24, Int24({1, 2, 3, 4, 5}));
    std::string whole = ReadFile("cut.wav");
    whole.replace(whole.size() - 15 - 4, 4, std::string("\xFF\xFF\xFF\xFF", 4));
    WriteFile("cut.wav", whole);
    TWideWavIn in(path);
    EXPECT_EQ(Read(in, true), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_NE(dynamic_cast<TWideWavIn*>(MakeAudioInput(path, AudioKindOf(path)).get()), nullptr);
}

// A FLAC file of 24 bits: kept whole when asked (a FLAC output), else 16 bits with the same dither
// as a wide WAV (each sample within a step, the same bytes on every run).
TEST_F(WideWaveTest, TwentyFourBitFlac)
{
    std::vector<int32_t> samples;
    for (int i = 0; i < 4000; ++i)
        samples.push_back((i * 7919 % 16777216) - 8388608);
    const std::string wav = Wav("deep.wav", 1, 2, 24, Int24(samples));
    ASSERT_EQ(Shell("flac -s -f -o '" + Path("deep.flac") + "' '" + wav + "'"), 0);
    const auto read = [&](bool wide) {
        TFlacIn in;
        in.FileName = Path("deep.flac");
        in.KeepWide(wide);
        EXPECT_EQ(in.GetSampleBits(), wide ? 24 : 16);
        in.OpenInput();
        const std::vector<uint8_t> bytes = ReadAll(in, 4096);
        in.CloseInput();
        std::vector<int32_t> out;
        for (std::size_t i = 0; wide && i + 3 <= bytes.size(); i += 3)
            out.push_back(static_cast<int32_t>(uint32_t{bytes[i]} << 8 | uint32_t{bytes[i + 1]} << 16 |
                                               uint32_t{bytes[i + 2]} << 24) >> 8);
        for (std::size_t i = 0; !wide && i + 2 <= bytes.size(); i += 2)
            out.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
        return out;
    };
    EXPECT_EQ(read(true), samples);
    const std::vector<int32_t> narrow = read(false);
    ASSERT_EQ(narrow.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_LT(std::abs(narrow[i] - samples[i] / 256.0), 1.5) << i;
    EXPECT_EQ(read(false), narrow);
}

}  // namespace
