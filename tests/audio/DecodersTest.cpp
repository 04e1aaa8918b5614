#include "ACS_Decoders.h"
#include "Loudness.h"

#include "AudioTestSupport.h"
#include "TestSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

class DecodersTest : public TempDirTest {
protected:
    // What the peer decodes of path: 16-bit little-endian samples, channels as they are. Opus by
    // opusdec (libopus's own tool; ffmpeg's Opus decoder is another implementation), the rest by
    // ffmpeg.
    std::vector<int16_t> PeerSamples(const std::string& path, TAudioKind kind)
    {
        const std::string raw = Path("peer.raw");
        if (kind == TAudioKind::Opus) {
            EXPECT_EQ(Shell("opusdec --quiet --rate 48000 --no-dither '" + path + "' '" + Path("peer.wav") + "'"), 0);
            EXPECT_EQ(Shell("sox '" + Path("peer.wav") + "' -t raw '" + raw + "'"), 0);
        } else {
            EXPECT_EQ(Shell("ffmpeg -v error -y -i '" + path + "' -f s16le -acodec pcm_s16le '" + raw + "'"), 0) << path;
        }
        return Samples16(FileBytes(raw));
    }
    std::string Made(const std::string& command, const std::string& name)
    {
        EXPECT_EQ(Shell(command), 0) << command;
        return Path(name);
    }
};

// Each kind told by its content whatever its name says (every file here is named ".audio"), and
// decoded to the samples the peer decodes (ffmpeg; opusdec for Opus): exactly for the lossless kinds, within one step of
// 16-bit rounding for the lossy ones (the decoders' own float arithmetic), with the same length:
// MP3's encoder delay and padding taken off (gapless), Opus at 48 kHz.
TEST_F(DecodersTest, EveryKindByItsContentToThePeersSamples)
{
    const std::string wav = Path("source.wav");
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 2.3 sine 440 sine 1234 gain -3"), 0);
    const struct {
        TAudioKind kind;
        std::string file;
        int32_t rate;
        int tolerance;  // largest difference from ffmpeg's sample
    } cases[] = {
        {TAudioKind::Wav, Made("cp '" + wav + "' '" + Path("wav.audio") + "'", "wav.audio"), 44100, 0},
        {TAudioKind::Flac, Made("flac -s -f -o '" + Path("flac.audio") + "' '" + wav + "'", "flac.audio"), 44100, 0},
        {TAudioKind::Mp3, Made("lame --quiet -b 192 '" + wav + "' '" + Path("mp3.audio") + "'", "mp3.audio"), 44100, 1},
        {TAudioKind::Vorbis, Made("oggenc -Q -q 4 -o '" + Path("ogg.audio") + "' '" + wav + "'", "ogg.audio"), 44100, 1},
        {TAudioKind::Opus, Made("opusenc --quiet '" + wav + "' '" + Path("opus.audio") + "'", "opus.audio"), 48000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(AudioKindName(c.kind));
        ASSERT_EQ(AudioKindOf(c.file), c.kind);
        std::unique_ptr<TACSInput> in = MakeAudioInput(c.file, c.kind);
        ASSERT_TRUE(in);
        EXPECT_EQ(in->GetChannelCount(), 2);
        EXPECT_EQ(in->GetSamplingRate(), c.rate);
        EXPECT_EQ(in->GetSampleBits(), 16);
        const std::vector<int16_t> ours = Samples16(ReadAll(*in, 3001));  // an odd piece size
        const std::vector<int16_t> theirs = PeerSamples(c.file, c.kind);
        ASSERT_EQ(ours.size(), theirs.size());
        int worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::abs(ours[i] - theirs[i]));
        EXPECT_LE(worst, c.tolerance);
    }
    // An MP3 behind an ID3v2 tag; text and a lone frame header are nothing.
    ASSERT_EQ(Shell("id3v2 -t Title '" + Path("mp3.audio") + "'"), 0);
    EXPECT_EQ(AudioKindOf(Path("mp3.audio")), TAudioKind::Mp3);
    WriteFile("text.audio", "just some words, not audio\n");
    EXPECT_EQ(AudioKindOf(Path("text.audio")), TAudioKind::Unknown);
    WriteFile("sync.audio", std::string("\xFF\xFB\x90\x00", 4) + std::string(1000, 'x'));
    EXPECT_EQ(AudioKindOf(Path("sync.audio")), TAudioKind::Unknown) << "one frame header alone is chance";
    EXPECT_EQ(AudioKindOf(Path("missing.audio")), TAudioKind::Unknown);
}

// A damaged stream is said with the file and where: its audio up to there was delivered.
TEST_F(DecodersTest, ADamagedStreamNamesTheFileAndThePosition)
{
    const std::string wav = Path("long.wav");
    ASSERT_EQ(Shell("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 20 pinknoise gain -6"), 0);
    for (const auto& [kind, command] : {std::pair{TAudioKind::Vorbis, std::string("oggenc -Q -o")},
                                        std::pair{TAudioKind::Opus, std::string("opusenc --quiet --output")},
                                        std::pair{TAudioKind::Flac, std::string("flac -s -f -o")}}) {
        SCOPED_TRACE(AudioKindName(kind));
        const std::string file = Path("damaged.ogg");
        // (opusenc takes its output last)
        ASSERT_EQ(Shell(kind == TAudioKind::Opus ? "opusenc --quiet '" + wav + "' '" + file + "'"
                                                 : command + " '" + file + "' '" + wav + "'"), 0);
        // Bytes overwritten in the middle: a page whose checksum fails, data missing there.
        std::vector<uint8_t> bytes = FileBytes(file);
        for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4000; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7);
        std::FILE* f = std::fopen(file.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        std::unique_ptr<TACSInput> in = MakeAudioInput(file, kind);
        try {
            ReadAll(*in);
            ADD_FAILURE() << "decoded as whole";
        } catch (const EACSException& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("Cannot decode " + file + ": the file is damaged at 00:", 0), 0u) << text;
            // FLAC says the sample too: the first frame that fails lies in the middle of the 20 s
            // (the damage starts at half the bytes), and the time is that sample's.
            if (kind == TAudioKind::Flac) {
                const std::size_t at = text.find("(sample ");
                ASSERT_NE(at, std::string::npos) << text;
                const long long sample = std::atoll(text.c_str() + at + 8);
                EXPECT_GT(sample, 6 * 44100) << text;
                EXPECT_LT(sample, 14 * 44100) << text;
                char time[48];
                std::snprintf(time, sizeof time, "at %02lld:%02lld ", sample / 44100 / 60, sample / 44100 % 60);
                EXPECT_NE(text.find(time), std::string::npos) << text;
            }
        }
        in->CloseInput();
    }
    // Not of its kind at all.
    WriteFile("not.mp3", "hello");
    TMp3In mp3(Path("not.mp3"));
    EXPECT_THROW(mp3.OpenInput(), EACSException);
}

}  // namespace

// An Opus file's R128 gain: to -23 LUFS in 1/256 dB, rounded to the nearest step, held to 16 bits;
// silence gets none.
TEST(R128GainTest, QuarterStepsRoundedAndHeld)
{
    const struct {
        double lufs;
        const char* text;
    } cases[] = {
        {-23.0, "0"},           {-13.0, "-2560"},     {-33.0, "2560"},     {-23.5, "128"},
        {-23.0 - 1.4 / 256, "1"}, {-23.0 - 1.6 / 256, "2"}, {-22.0 - 0.6 / 256, "-255"},
        {-200.0, "32767"},      {200.0, "-32768"},    {-HUGE_VAL, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(R128GainText(c.lufs), c.text) << c.lufs;
}

// The loudness of a file of any kind, decoded whole: a full-scale 1 kHz sine measures -3.01 LUFS
// in one channel by EBU R128, so 0 LUFS in both; here 0.2 dB below, whatever the container (a
// lossy one within a tenth).
TEST_F(DecodersTest, MeasuredLoudnessOfEveryKind)
{
    ASSERT_EQ(Shell("sox -n -r 48000 -c 2 -b 16 '" + Path("sine.wav") + "' synth 5 sine 1000 gain -0.2"), 0);
    const std::string flac = Made("flac -s -f -o '" + Path("sine.flac") + "' '" + Path("sine.wav") + "'", "sine.flac");
    const std::string opus = Made("opusenc --quiet '" + Path("sine.wav") + "' '" + Path("sine.opus") + "'", "sine.opus");
    for (const std::string& path : {Path("sine.wav"), flac, opus}) {
        const std::shared_ptr<TLoudness> loudness = MeasureFile(path);
        EXPECT_NEAR(loudness->Lufs(), -0.2, 0.1) << path;
        EXPECT_NEAR(loudness->Peak(), std::pow(10.0, -0.2 / 20), 0.02) << path;
    }
    WriteFile("text.flac", "not audio");
    EXPECT_THROW(MeasureFile(Path("text.flac")), EACSException);
}
