#pragma once
// TPDF dither for samples that lose bits: a triangular noise over (-1, +1) step of the output
// (the difference of two uniform numbers) added before rounding, so that quiet passages keep
// their detail as a little noise instead of turning into distortion. The generator starts from the
// same state on every run, so that a file converted twice gives the same bytes.

#include <algorithm>
#include <cmath>
#include <cstdint>

class TTpdfDither {
public:
    void Restart() { m_state = 0x9E3779B97F4A7C15ull; }
    // x (in steps of the output) dithered and rounded, held to bits.
    int32_t Round(double x, int bits)
    {
        const double scale = std::ldexp(1.0, bits - 1);
        x += Uniform() - Uniform();
        return static_cast<int32_t>(std::clamp(std::nearbyint(x), -scale, scale - 1));
    }

private:
    double Uniform()  // [0, 1), xorshift64*
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return static_cast<double>((m_state * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
    }
    uint64_t m_state = 0x9E3779B97F4A7C15ull;
};
