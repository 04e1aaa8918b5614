#pragma once
// A drive's transfer rate over an image (the benchmarks' drive layer): each read takes as long as
// a drive spinning at speed x (75 sectors a second at 1x) needs to deliver it. Seeks cost nothing
// here.

#include "akrip32Drives.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

class TDriveSpeed : public TDriveLayer {
public:
    TDriveSpeed(std::shared_ptr<TDriveBackend> inner, double speed)
        : TDriveLayer(std::move(inner))
        , m_sectorTime(std::chrono::duration<double>(1.0 / (75.0 * speed)))
    {
    }
    bool ReadAudio(int32_t lba, int32_t count, uint8_t* out) override
    {
        const auto now = std::chrono::steady_clock::now();
        m_free = std::max(m_free, now) + std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_sectorTime * count);
        std::this_thread::sleep_until(m_free);
        return TDriveLayer::ReadAudio(lba, count, out);
    }

private:
    std::chrono::duration<double> m_sectorTime;
    std::chrono::steady_clock::time_point m_free{};
};
