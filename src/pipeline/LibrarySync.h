#pragma once
// Keeping a converted copy of a library in step with it: each file a conversion makes records its
// source in its tag SONVALE_SOURCE, "<bytes> <modified, ms since 1970 UTC> <absolute path>"
// ("31457280 1765534951123 /music/Album/01 Intro.flac"), so that a later run knows which outputs
// are its own, which are up to date, and which lost their source. A path that is no UTF-8 (Linux
// names are bytes) is written "%" and percent-encoded ("5 6 %/m/bad%FF%FEname.wav").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* SourceStampKey = "SONVALE_SOURCE";

struct TSourceStamp {
    int64_t Size = 0;
    int64_t ModifiedMs = 0;
    std::string Path;

    std::string Text() const;
    // Nothing for a text that is no stamp (a field some other program wrote).
    static std::optional<TSourceStamp> Parse(const std::string& text);
    bool operator==(const TSourceStamp& other) const
    {
        return Size == other.Size && ModifiedMs == other.ModifiedMs && Path == other.Path;
    }
};

// The stamp of the file at path as it is now (path made absolute); nothing when it is not there.
std::optional<TSourceStamp> StampOf(const std::string& path);
// The stamp an output's tag holds; nothing when it has none (Sonvale did not make it).
std::optional<TSourceStamp> RecordedStamp(const std::string& output);

enum class TOutputStatus {
    Missing,   // no output yet
    UpToDate,  // made from the source as it is now, and not older than it
    Changed,   // made by Sonvale from the source, which changed since (or from another file there)
    NotOurs,   // a file there that carries no stamp: not Sonvale's to replace
};
TOutputStatus OutputStatusOf(const std::string& output, const std::string& source);

// The files below folder (at any depth) that Sonvale made from a source below one of roots
// (absolute, without a trailing "/") which is gone; a file without a stamp is never among them.
std::vector<std::string> StaleOutputs(const std::string& folder, const std::vector<std::string>& roots);
