#include "OffsetSearch.h"

#include "DiscScan.h"
#include "DriveOffsets.h"
#include "akrip32Drives.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// The counted range a..b of the track's samples (from 1), as AccurateRip skips them.
void CountedRange(const TTrackRead& read, int64_t& a, int64_t& b)
{
    a = read.First ? 2940 : 1;
    b = read.Last ? read.Length - 2940 : read.Length;
}

// The pressings of this disc that hold the track, each with the track's sums.
std::vector<TAccurateRipTrack> TrackSums(const std::vector<TAccurateRipPressing>& pressings, const TAccurateRipDiscId& id,
                                         int track)
{
    std::vector<TAccurateRipTrack> sums;
    for (const TAccurateRipPressing& p : pressings) {
        if (p.Tracks != id.AudioTracks || p.Id1 != id.Id1 || p.Id2 != id.Id2 || track < 1 || track > p.Tracks)
            continue;
        const TAccurateRipTrack& sum = p.Checksums[static_cast<std::size_t>(track - 1)];
        if (sum.Confidence == 0 && sum.Crc == 0)
            continue;  // not in this pressing's rips
        sums.push_back(sum);
    }
    return sums;
}

// Whether one of sums has the CRC, or the frame-450 sum. 0 says nothing of an offset: a silent
// track's or sector's sum at every offset, and the frame-450 sum of a submitter that had none.
bool HasCrc(const std::vector<TAccurateRipTrack>& sums, uint32_t crc)
{
    return crc != 0 && std::any_of(sums.begin(), sums.end(), [crc](const TAccurateRipTrack& t) { return t.Crc == crc; });
}
bool HasCrc450(const std::vector<TAccurateRipTrack>& sums, uint32_t crc450)
{
    return crc450 != 0 &&
           std::any_of(sums.begin(), sums.end(), [crc450](const TAccurateRipTrack& t) { return t.Crc450 == crc450; });
}

}  // namespace

bool ReadTrackWithMargins(HCDROM handle, const TTOC& toc, int position, TTrackRead& read,
                          const std::function<bool(int)>& progress)
{
    const int count = toc.LastTrack - toc.FirstTrack + 1;
    int firstAudio = 0, lastAudio = 0;
    for (int p = 1; p <= count; ++p)
        if (!TrackSectors(toc, p).Data) {
            firstAudio = firstAudio ? firstAudio : p;
            lastAudio = p;
        }
    const TTrackSectors track = TrackSectors(toc, position);
    const TTrackSectors last = TrackSectors(toc, count);
    const int64_t discEnd = int64_t{last.Start} + last.Length;
    read.Length = int64_t{track.Length} * 588;
    read.First = position == firstAudio;
    read.Last = position == lastAudio;
    const int64_t first = int64_t{track.Start} * 588 - read.Margin, samples = read.Length + 2 * int64_t{read.Margin};
    read.Samples.assign(static_cast<std::size_t>(samples), 0);
    const int64_t firstSector = first >= 0 ? first / 588 : -((-first + 587) / 588);
    const int64_t endSector = std::min<int64_t>((first + samples + 587) / 588, discEnd);
    constexpr int32_t Chunk = 26;
    std::vector<uint8_t> buffer(static_cast<std::size_t>(Chunk) * 2352);
    for (int64_t s = std::max<int64_t>(firstSector, 0); s < endSector; s += Chunk) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(Chunk, endSector - s));
        if (!AkripReadSectors(handle, static_cast<int32_t>(s), n, buffer.data()))
            return false;
        // The samples of these sectors that fall within the read.
        const int64_t from = std::max<int64_t>(0, first - s * 588), to = std::min<int64_t>(int64_t{n} * 588, first + samples - s * 588);
        if (from < to)
            std::memcpy(read.Samples.data() + (s * 588 + from - first), buffer.data() + from * 4, static_cast<std::size_t>(to - from) * 4);
        if (progress && !progress(static_cast<int>((s + n - firstSector) * 100 / std::max<int64_t>(endSector - firstSector, 1))))
            return false;
    }
    return true;
}

std::vector<std::optional<uint32_t>> Frame450AtOffsets(const uint32_t* samples, int64_t count, int64_t first,
                                                       int margin)
{
    constexpr int64_t b = TTrackEdges::Frame450, frame = 588;
    std::vector<std::optional<uint32_t>> f(static_cast<std::size_t>(2 * margin + 1));
    // The offsets whose window b + N ... b + 587 + N lies within first ... first + count - 1.
    const int64_t lo = std::max<int64_t>(-margin, first - b), hi = std::min<int64_t>(margin, first + count - frame - b);
    if (lo > hi)
        return f;
    const auto y = [&](int64_t j) { return samples[j - first]; };
    uint32_t sum = 0, plain = 0;
    for (int64_t i = 0; i < frame; ++i) {
        sum += static_cast<uint32_t>(i + 1) * y(b + lo + i);
        plain += y(b + lo + i);
    }
    f[static_cast<std::size_t>(lo + margin)] = sum;
    for (int64_t n = lo; n < hi; ++n) {
        const uint32_t out = y(b + n), in = y(b + frame + n);
        sum = sum - plain + static_cast<uint32_t>(frame) * in;
        plain = plain - out + in;
        f[static_cast<std::size_t>(n + 1 + margin)] = sum;
    }
    return f;
}

std::vector<uint32_t> V1AtEveryOffset(const TTrackRead& read)
{
    int64_t a, b;
    CountedRange(read, a, b);
    const int m = read.Margin;
    std::vector<uint32_t> v1(static_cast<std::size_t>(2 * m + 1), 0);
    if (b < a || read.Samples.size() < static_cast<std::size_t>(read.Length + 2 * m))
        return v1;
    // y(k), k from 1: the sample a rip at offset 0 writes k-th; y(k + N) at offset N.
    const uint32_t* y = read.Samples.data() + m - 1;
    uint32_t s = 0, p = 0;
    for (int64_t i = a; i <= b; ++i) {
        s += static_cast<uint32_t>(i) * y[i - m];
        p += y[i - m];
    }
    v1[0] = s;
    for (int64_t n = -m; n < m; ++n) {
        // From offset n to n + 1: the window loses y(a + n) and gains y(b + 1 + n).
        const uint32_t out = y[a + n], in = y[b + 1 + n];
        p = p - out + in;
        s = s - static_cast<uint32_t>(a) * out + static_cast<uint32_t>(b + 1) * in - p;
        v1[static_cast<std::size_t>(n + 1 + m)] = s;
    }
    return v1;
}

void ChecksumsAtOffset(const TTrackRead& read, int offset, uint32_t& v1, uint32_t& v2)
{
    int64_t a, b;
    CountedRange(read, a, b);
    const uint32_t* y = read.Samples.data() + read.Margin - 1 + offset;
    // v2 adds each product's two halves: the low 32 bits of p + (p >> 32) are exactly that sum,
    // so one 64-bit accumulator serves (its high bits are never used), and with 32-bit indices
    // (a track holds far fewer than 2^32 samples) the compiler multiplies several at once.
    uint64_t both = 0, low = 0;
    const auto first = static_cast<uint32_t>(a), last = static_cast<uint32_t>(b);
    for (uint32_t i = first; i <= last; ++i) {
        const uint64_t product = static_cast<uint64_t>(i) * y[i];
        low += product;
        both += product + (product >> 32);
    }
    v1 = static_cast<uint32_t>(low);
    v2 = static_cast<uint32_t>(both);
}

std::vector<TOffsetMatch> MatchingOffsets(const TTrackRead& read, const std::vector<TAccurateRipPressing>& pressings,
                                          const TAccurateRipDiscId& id, int track)
{
    const std::vector<TAccurateRipTrack> sums = TrackSums(pressings, id, track);
    if (sums.empty() || read.Samples.size() < static_cast<std::size_t>(read.Length + 2 * int64_t{read.Margin}))
        return {};
    // The candidates: the offsets where the frame-450 sum is a pressing's (one slide over sector
    // 450 and the margins about it), and where v1 is a pressing's CRC (a pressing of v1 sums, also
    // for a track too short to hold sector 450).
    std::vector<int> candidates;
    const std::vector<std::optional<uint32_t>> f450 =
        Frame450AtOffsets(read.Samples.data(), static_cast<int64_t>(read.Samples.size()), -read.Margin, read.Margin);
    const std::vector<uint32_t> v1 = V1AtEveryOffset(read);
    for (int n = -read.Margin; n <= read.Margin; ++n) {
        const auto at = static_cast<std::size_t>(n + read.Margin);
        if ((f450[at] && HasCrc450(sums, *f450[at])) || HasCrc(sums, v1[at]))
            candidates.push_back(n);
    }
    // Each confirmed by the whole track's CRC there: a pressing holds v1 or v2 sums.
    std::vector<TOffsetMatch> matches;
    for (const int n : candidates) {
        uint32_t one, two;
        ChecksumsAtOffset(read, n, one, two);
        TOffsetMatch m;
        m.Offset = n;
        bool matched = false;
        for (const TAccurateRipTrack& sum : sums)
            if (sum.Crc == two || sum.Crc == one) {
                matched = true;
                m.Confidence += sum.Confidence;
                m.V2 = m.V2 || sum.Crc == two;
            }
        if (matched)
            matches.push_back(m);
    }
    return matches;
}

std::vector<std::optional<uint32_t>> V1AtShifts(const TTrackEdges& track, const TTrackEdges* before,
                                                const TTrackEdges* after, int margin)
{
    std::vector<std::optional<uint32_t>> v1(static_cast<std::size_t>(2 * margin + 1));
    const int64_t n = track.Length, a = track.From, b = track.To;
    if (b < a)
        return v1;
    const auto head = static_cast<int64_t>(track.Head.size()), tail = static_cast<int64_t>(track.Tail.size());
    // y(j): the track's j-th sample (from 1); before 1 the previous track's last, after n the next
    // track's first.
    const auto y = [&](int64_t j) -> std::optional<uint32_t> {
        if (j >= 1 && j <= n) {
            if (j <= head)
                return track.Head[static_cast<std::size_t>(j - 1)];
            if (j > n - tail)
                return track.Tail[static_cast<std::size_t>(j - (n - tail) - 1)];
            return std::nullopt;
        }
        if (j < 1) {
            if (!before || 1 - j > static_cast<int64_t>(before->Tail.size()))
                return std::nullopt;
            return before->Tail[before->Tail.size() - static_cast<std::size_t>(1 - j)];
        }
        if (!after || j - n > static_cast<int64_t>(after->Head.size()))
            return std::nullopt;
        return after->Head[static_cast<std::size_t>(j - n - 1)];
    };
    v1[static_cast<std::size_t>(margin)] = track.V1;
    // Later: v1(s + 1) = v1(s) - a y(a + s) + (b + 1) y(b + 1 + s) - P(s + 1).
    uint32_t s1 = track.V1, p = track.Sum;
    for (int64_t s = 0; s < margin; ++s) {
        const auto out = y(a + s), in = y(b + 1 + s);
        if (!out || !in)
            break;
        p = p - *out + *in;
        s1 = s1 - static_cast<uint32_t>(a) * *out + static_cast<uint32_t>(b + 1) * *in - p;
        v1[static_cast<std::size_t>(s + 1 + margin)] = s1;
    }
    // Earlier: v1(s - 1) = v1(s) + a y(a + s - 1) - (b + 1) y(b + s) + P(s).
    s1 = track.V1;
    p = track.Sum;
    for (int64_t s = 0; s > -margin; --s) {
        const auto in = y(a + s - 1), out = y(b + s);
        if (!in || !out)
            break;
        s1 = s1 + static_cast<uint32_t>(a) * *in - static_cast<uint32_t>(b + 1) * *out + p;
        p = p + *in - *out;
        v1[static_cast<std::size_t>(s - 1 + margin)] = s1;
    }
    return v1;
}

std::optional<TOffsetHint> OffsetHint(const std::vector<int>& positions, const std::vector<const TTrackEdges*>& edges,
                                      const std::vector<TAccurateRipPressing>& pressings, const TAccurateRipDiscId& id,
                                      int readOffset)
{
    constexpr int margin = static_cast<int>(TTrackEdges::Samples);
    std::map<int, int> matched;  // shift -> tracks
    for (std::size_t k = 0; k < edges.size(); ++k) {
        if (!edges[k])
            continue;
        const std::vector<TAccurateRipTrack> sums = TrackSums(pressings, id, positions[k]);
        if (sums.empty())
            continue;
        const TTrackEdges& track = *edges[k];
        const TTrackEdges* before = k > 0 && positions[k - 1] == positions[k] - 1 ? edges[k - 1] : nullptr;
        const TTrackEdges* after = k + 1 < edges.size() && positions[k + 1] == positions[k] + 1 ? edges[k + 1] : nullptr;
        const std::vector<std::optional<uint32_t>> v1 = V1AtShifts(track, before, after, margin);
        const std::vector<std::optional<uint32_t>> f450 = Frame450AtOffsets(
            track.Around450.data(), static_cast<int64_t>(track.Around450.size()), TTrackEdges::Around450From, margin);
        for (int s = -margin; s <= margin; ++s) {
            const auto at = static_cast<std::size_t>(s + margin);
            if (s == 0 || std::abs(readOffset + s) > MaxReadOffset)
                continue;
            if ((v1[at] && HasCrc(sums, *v1[at])) || (f450[at] && HasCrc450(sums, *f450[at])))
                ++matched[s];
        }
    }
    std::optional<TOffsetHint> best;
    for (const auto& [shift, tracks] : matched)
        if (tracks >= 2 && (!best || tracks > best->Tracks || (tracks == best->Tracks && std::abs(shift) < std::abs(best->Shift))))
            best = TOffsetHint{shift, tracks};
    return best;
}
