#pragma once
// The encoders that run in the process, on an audio output's worker: the Ogg Vorbis, FLAC and Opus
// encoders, the FLAC decoder, and the WAV writer that brings a file below 44100 Hz up to 44100 Hz
// for lame or the Ogg encoder.
// The worker posts everything (progress, the end, an error's text), so it never waits for the
// UI thread, which may be stopping the job and waiting for the worker.

#include "ACS_Converters.h"
#include "ACS_Flac.h"
#include "ACS_Opus.h"
#include "ACS_Vorbis.h"
#include "ACS_Wave.h"
#include "Encoder.h"
#include "GlobalOptions.h"

#include <atomic>

class TOutputEncoder : public TEncoder {
public:
    void Start(const std::string& input, const std::string& output, HWND sink) override;
    bool Stop() override;
    void MeasureLoudness(bool on) override { m_measure = on; }
    std::shared_ptr<const TLoudness> Loudness() const override { return m_loudness; }

    // The output the worker drives (tests reach in to cut an input short mid-run).
    TACSFileOut& AudioOutput() { return *m_output; }

protected:
    TOutputEncoder();
    // The output this encoder drives, once the subclass has made it (from its constructor).
    void Attach(TACSFileOut& output);
    // Before each run: the input (a WAV file read by m_in, a file of another kind by its
    // decoder, told by its content) and the output's settings.
    virtual void Prepare(const std::string& input);
    // Where the run's input goes: the component that reads it (the encoder, the resampler).
    virtual void UseInput(TACSInput* input) = 0;
    // Whether the output takes 24-bit samples from a source of more than 16 bits (else 16, dithered).
    virtual bool KeepsWideSamples() const { return false; }

    TWaveIn m_in;  // the WAV file a run reads
    std::unique_ptr<TACSInput> m_decoded;  // ... or the decoder of a FLAC, MP3, Ogg or Opus file

private:
    void Progress();

    TACSFileOut* m_output = nullptr;
    std::atomic<int64_t> m_start{0};  // steady_clock ticks of the run's start; read by the worker
    bool m_cut = false;
    bool m_measure = false;
    // Written by the worker before it posts the run's end, read once the end is handled.
    std::shared_ptr<const TLoudness> m_loudness;
};

// The Ogg Vorbis encoder with the job's Ogg options: a quality, or the three bit rates.
class TOggEncoder : public TOutputEncoder {
public:
    explicit TOggEncoder(const TOggOptions& options);
    ~TOggEncoder() override;

    // Stop leaves the Ogg file a moment to settle before the job ends.
    bool SettlesAfterStop() const override { return true; }

protected:
    void Prepare(const std::string& input) override;
    void UseInput(TACSInput* input) override { m_vorbis.SetInput(input); }

private:
    TVorbisOut m_vorbis;
    TOggOptions m_options;
};

// FLAC at the job's level, verified by the encoder as it goes, the audio's MD5 in STREAMINFO.
class TFlacEncoder : public TOutputEncoder {
public:
    explicit TFlacEncoder(const TFlacOptions& options);
    ~TFlacEncoder() override;

protected:
    void UseInput(TACSInput* input) override { m_flac.SetInput(input); }
    bool KeepsWideSamples() const override { return true; }

private:
    TFlacOut m_flac;
};

// Opus at the job's bit rate.
class TOpusEncoder : public TOutputEncoder {
public:
    explicit TOpusEncoder(const TOpusOptions& options);
    ~TOpusEncoder() override;

protected:
    void UseInput(TACSInput* input) override { m_opus.SetInput(input); }

private:
    TOpusOut m_opus;
};

// A WAV file from a FLAC file (or an MP3, Ogg Vorbis or Opus file: any kind a decoder reads); a
// file that fails its decoding (damaged, cut short, a FLAC's MD5 not matching) ends the run as
// failed, and the half WAV goes.
class TFlacDecoder : public TOutputEncoder {
public:
    TFlacDecoder();
    ~TFlacDecoder() override;

protected:
    // A file of no kind a decoder knows is read as FLAC, whose decoder says what it is not.
    void Prepare(const std::string& input) override;
    void UseInput(TACSInput* input) override { m_wav.SetInput(input); }

private:
    TWaveOut m_wav;
};

// A WAV file at 44100 Hz from a file of any kind and rate (16-bit PCM, the source's channels).
class TResampler : public TOutputEncoder {
public:
    TResampler();
    ~TResampler() override;

protected:
    void Prepare(const std::string& input) override;
    void UseInput(TACSInput* input) override { m_converter.SetInput(input); }

private:
    TRateConverter m_converter;
    TWaveOut m_wav;
};

std::unique_ptr<TEncoder> MakeOggEncoder(const TEncoderParts& parts);
std::unique_ptr<TEncoder> MakeFlacEncoder(const TEncoderParts& parts);
std::unique_ptr<TEncoder> MakeOpusEncoder(const TEncoderParts& parts);
std::unique_ptr<TEncoder> MakeFlacDecoder(const TEncoderParts& parts);
