#pragma once
// Finding a drive's read offset from one read of a track the AccurateRip database knows, and the
// offset a rip's tracks match at from what the rip kept of them.
//
// An offset N means the drive delivers each sample N positions early, so the track as a rip at
// offset N writes it is y[k + N], k = 0, 1, ..., where y[j] is the track's sample j (from 0) as
// a read at offset 0 gives it (a TTrackRead holds y[-Margin] on: Samples[Margin + j] = y[j]).
//
// Every track of an entry carries its frame-450 sum beside its CRC: v1's products over the track's
// sector 450 alone, the samples b ... b + 587 (b = 450 * 588 = 264600) weighted 1 ... 588:
//   F(N) = sum over i = 0..587 of (i + 1) * y[b + i + N]   (mod 2^32)
// Moving the window one sample on lowers every weight by one (the sample that leaves had weight
// 1, so it drops out) and brings in y[b + 588 + N] with weight 588. With S(N) the window's plain
// sum,
//   F(N + 1) = F(N) - S(N) + 588 * y[b + 588 + N],   S(N + 1) = S(N) - y[b + N] + y[b + 588 + N],
// so every offset from -5880 to +5880 costs one slide over 12348 samples. A track that matches at
// an offset by its frame-450 sum is then confirmed by its CRC there (v1 or v2 over the whole
// track), which the pressings hold in either form (the frame-450 sum has one form only).
//
// v1 is linear in the samples too: for the counted range a..b, v1(N) = sum i * y[i + N]. With
// P(N) = sum y[i + N], one step is v1(N + 1) = v1(N) - a * y[a + N] + (b + 1) * y[b + 1 + N] -
// P(N + 1), and P slides the same way. v2 adds each product's high half, which does not slide.

#include "AccurateRip.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <vector>

// Memory for a whole track's samples (tens of megabytes) in huge pages where the system gives
// them: a page fault for every 4 KiB of a fresh buffer costs more than reading the track from
// the page cache.
template <class T>
struct THugePageAllocator {
    using value_type = T;
    THugePageAllocator() = default;
    template <class U>
    THugePageAllocator(const THugePageAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        constexpr std::size_t huge = std::size_t{2} << 20;
        const std::size_t bytes = (n * sizeof(T) + huge - 1) / huge * huge;
        void* p = std::aligned_alloc(huge, bytes);
        if (!p)
            throw std::bad_alloc();
        madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without huge pages the memory is as usual
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }
    template <class U>
    bool operator==(const THugePageAllocator<U>&) const noexcept
    {
        return true;
    }
};

// A track read with its margins: Samples holds Length + 2 * Margin stereo samples, each the 4
// bytes of a frame as one little-endian word.
struct TTrackRead {
    std::vector<uint32_t, THugePageAllocator<uint32_t>> Samples;
    int64_t Length = 0;   // the track's samples
    int Margin = 0;
    bool First = false, Last = false;  // the disc's first or last audio track (AccurateRip's skips)
};

// Track `position` of the disc (its table read in MSF mode) read once, in plain reads of 26
// sectors, with read.Margin samples beyond each end (silence outside the disc) into read (its
// Margin set; Length, First and Last are filled in). progress: percent of the read; it returns
// false to stop the read. False when the drive fails a read, or the read was stopped.
bool ReadTrackWithMargins(HCDROM handle, const TTOC& toc, int position, TTrackRead& read,
                          const std::function<bool(int)>& progress = {});

// The frame-450 sum at each offset -margin..+margin ([N + margin]) from `count` samples of a
// track, the first of them its sample `first` (from 0; negative: before the track); nothing at an
// offset whose sector 450 the samples do not cover.
std::vector<std::optional<uint32_t>> Frame450AtOffsets(const uint32_t* samples, int64_t count, int64_t first,
                                                       int margin);

// v1 at every offset -Margin..+Margin: [N + Margin].
std::vector<uint32_t> V1AtEveryOffset(const TTrackRead& read);
// v1 and v2 at one offset (|offset| <= Margin).
void ChecksumsAtOffset(const TTrackRead& read, int offset, uint32_t& v1, uint32_t& v2);

struct TOffsetMatch {
    int Offset = 0;
    int Confidence = 0;   // over the pressings whose CRC matches there
    bool V2 = false;      // a pressing matched by v2
};

// The offsets at which the track (its position on the disc, from 1) matches the database's entry:
// every offset -Margin..+Margin tried by the frame-450 sum (and by v1 where a pressing holds v1
// sums), each found confirmed by the whole track's v1 or v2 against the pressings' CRCs. In order
// of offset.
std::vector<TOffsetMatch> MatchingOffsets(const TTrackRead& read, const std::vector<TAccurateRipPressing>& pressings,
                                          const TAccurateRipDiscId& id, int track);

// v1 of a ripped track at each shift -margin..+margin from the offset it was read at ([s + margin]),
// from its edges and its neighbours' (null: not ripped, or not next to it on the disc); nothing
// where a shift needs samples no track kept.
std::vector<std::optional<uint32_t>> V1AtShifts(const TTrackEdges& track, const TTrackEdges* before,
                                                const TTrackEdges* after, int margin);

// A rip whose tracks AccurateRip did not confirm: the shift from the rip's offset (readOffset) at
// which the entry matches the most tracks, two at least (one track's match says nothing of a
// disc's offset), from what the rip kept (no new reads). A track matches at a shift when its
// frame-450 sum there is one of the pressings' for it, or its v1 there one of their CRCs. v2
// cannot be had at another shift without the track's audio: the frame-450 sums of two tracks
// agreeing on a shift stand for it. Shifts go as far as the edges reach (5880) and keep
// readOffset + shift within MaxReadOffset; of shifts that match as many tracks, the nearest to 0.
// positions: each track's position on the disc (from 1), in the order of edges.
struct TOffsetHint {
    int Shift = 0;
    int Tracks = 0;
};
std::optional<TOffsetHint> OffsetHint(const std::vector<int>& positions, const std::vector<const TTrackEdges*>& edges,
                                      const std::vector<TAccurateRipPressing>& pressings, const TAccurateRipDiscId& id,
                                      int readOffset = 0);
