#pragma once
// WAV files of more than 16 bits: 24- and 32-bit integer PCM and 32- and 64-bit floating point,
// plain or WAVE_FORMAT_EXTENSIBLE (which a 16-bit file may be too), as an audio input of 16 bits
// with TPDF dither (a triangular noise of +-1 step added before rounding, so that quiet passages
// keep their detail instead of turning into distortion) or, for an output that keeps them, of 24
// bits (24-bit integers exactly; wider ones dithered to 24). The dither's noise is the same on
// every run of the same file.

#include "ACS_Classes.h"
#include "ACS_Dither.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

// Whether path is a WAV file this reader is for (rather than TWaveIn).
bool IsWideWav(const std::string& path);

class TWideWavIn : public TACSInput {
public:
    explicit TWideWavIn(std::string fileName);
    ~TWideWavIn() override;

    const std::string FileName;

    // The bits delivered: 16, or 24 for a source of more than 16 (asked before OpenInput).
    void KeepWide(bool keep) override { m_keepWide = keep; }

    int32_t GetSampleBits() override;
    int32_t GetChannelCount() override;
    int32_t GetSamplingRate() override;
    int32_t ReadAudio(void* buffer, int32_t bufferSize) override;
    void OpenInput() override;
    void CloseInput() override;

    // What the header says (after a call of any of the above): its samples' bits and whether
    // they are floating point.
    int32_t SourceBits();
    bool SourceFloat();

private:
    void ReadHeader();

    bool m_keepWide = false;
    bool m_read = false;  // the header is read
    int32_t m_channels = 0, m_rate = 0, m_bits = 0, m_container = 0;  // bits valid, bits stored
    bool m_float = false;
    int64_t m_dataOffset = 0, m_dataSize = 0, m_left = 0;
    std::ifstream m_file;
    std::vector<uint8_t> m_raw;
    TTpdfDither m_dither;
};
