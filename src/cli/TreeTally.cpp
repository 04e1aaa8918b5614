#include "TreeTally.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

TTreeTally::TTreeTally(std::vector<int64_t> sizes)
    : m_sizes(std::move(sizes))
    , m_over(m_sizes.size(), false)
    , m_total(std::accumulate(m_sizes.begin(), m_sizes.end(), int64_t{0}))
{
}

void TTreeTally::Over(std::size_t index)
{
    if (index >= m_sizes.size() || m_over[index])
        return;
    m_over[index] = true;
    m_overBytes += m_sizes[index];
    ++m_filesOver;
    m_filePercent = 0;  // the next file starts from nothing
}

void TTreeTally::JobPart(double part)
{
    m_jobPart = std::clamp(part, 0.0, 1.0);
}

void TTreeTally::FilePercent(int percent)
{
    m_filePercent = std::clamp(percent, 0, 100);
}

int64_t TTreeTally::BytesDone() const
{
    int64_t done = m_overBytes;
    if (m_jobPart >= 0) {
        // The job's part counts the files at work by how far each is; never less than those over.
        done = std::max(done, static_cast<int64_t>(std::llround(m_jobPart * static_cast<double>(m_total))));
    } else {
        const auto at = std::find(m_over.begin(), m_over.end(), false);
        if (at != m_over.end())
            done += m_sizes[static_cast<std::size_t>(at - m_over.begin())] * m_filePercent / 100;
    }
    return std::min(done, m_total);
}

std::string TTreeTally::Line(double elapsedSeconds) const
{
    const int64_t done = BytesDone();
    const double part = m_total > 0 ? static_cast<double>(done) / static_cast<double>(m_total)
                                    : (m_sizes.empty() ? 1.0 : static_cast<double>(m_filesOver) / m_sizes.size());
    constexpr int width = 30;
    const int filled = static_cast<int>(part * width);
    const int percent = static_cast<int>(part * 100);
    char figures[160];
    std::snprintf(figures, sizeof figures, "] %3d%%  files %d/%zu  %.1f/%.1f MB", percent, m_filesOver, m_sizes.size(),
                  static_cast<double>(done) / 1e6, static_cast<double>(m_total) / 1e6);
    std::string line = "[";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(width - filled), '-');
    line += figures;
    if (done > 0 && done < m_total) {
        const auto left = static_cast<long long>(std::llround(elapsedSeconds * static_cast<double>(m_total - done) /
                                                              static_cast<double>(done)));
        char text[48];
        if (left >= 3600)
            std::snprintf(text, sizeof text, "  %lld:%02lld:%02lld left", left / 3600, left / 60 % 60, left % 60);
        else
            std::snprintf(text, sizeof text, "  %02lld:%02lld left", left / 60, left % 60);
        line += text;
    }
    return line;
}
