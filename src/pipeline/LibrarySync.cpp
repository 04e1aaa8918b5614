#include "LibrarySync.h"

#include "ACS_Decoders.h"
#include "FileSystem.h"
#include "Tagging.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;

std::string TSourceStamp::Text() const
{
    const std::string numbers = std::to_string(Size) + " " + std::to_string(ModifiedMs) + " ";
    if (IsUtf8Text(Path))
        return numbers + Path;
    // A tag holds text: a path that is no UTF-8 is written "%" and then percent-encoded, every
    // byte from 0x80 and "%" itself as %XX ("/m/bad%FF%FEname.wav"), to be read back byte for byte.
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string encoded = "%";
    for (const char c : Path) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || c == '%') {
            encoded += '%';
            encoded += Hex[u >> 4];
            encoded += Hex[u & 0x0F];
        } else {
            encoded += c;
        }
    }
    return numbers + encoded;
}

std::optional<TSourceStamp> TSourceStamp::Parse(const std::string& text)
{
    TSourceStamp stamp;
    const char* const end = text.data() + text.size();
    const auto size = std::from_chars(text.data(), end, stamp.Size);
    if (size.ec != std::errc() || size.ptr == end || *size.ptr != ' ' || stamp.Size < 0)
        return std::nullopt;
    const auto modified = std::from_chars(size.ptr + 1, end, stamp.ModifiedMs);
    if (modified.ec != std::errc() || modified.ptr == end || *modified.ptr != ' ')
        return std::nullopt;
    stamp.Path.assign(modified.ptr + 1, end);
    if (!stamp.Path.empty() && stamp.Path.front() == '%') {
        // Percent-encoded (see Text).
        std::string bytes;
        for (std::size_t i = 1; i < stamp.Path.size(); ++i) {
            if (stamp.Path[i] != '%') {
                bytes += stamp.Path[i];
                continue;
            }
            unsigned value = 0;
            const char* from = stamp.Path.data() + i + 1;
            if (i + 2 >= stamp.Path.size() || std::from_chars(from, from + 2, value, 16).ptr != from + 2)
                return std::nullopt;
            bytes += static_cast<char>(value);
            i += 2;
        }
        stamp.Path = std::move(bytes);
    }
    if (stamp.Path.empty() || stamp.Path.front() != '/')
        return std::nullopt;
    return stamp;
}

namespace {

int64_t ModifiedMsOf(const fs::path& path, std::error_code& ec)
{
    const fs::file_time_type time = fs::last_write_time(path, ec);
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

}  // namespace

std::optional<TSourceStamp> StampOf(const std::string& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec || !fs::is_regular_file(absolute, ec))
        return std::nullopt;
    TSourceStamp stamp;
    stamp.Size = static_cast<int64_t>(fs::file_size(absolute, ec));
    stamp.ModifiedMs = ModifiedMsOf(absolute, ec);
    if (ec)
        return std::nullopt;
    stamp.Path = absolute.lexically_normal().string();
    return stamp;
}

std::optional<TSourceStamp> RecordedStamp(const std::string& output)
{
    const std::optional<std::string> text = ReadTagField(output, SourceStampKey);
    return text ? TSourceStamp::Parse(*text) : std::nullopt;
}

TOutputStatus OutputStatusOf(const std::string& output, const std::string& source)
{
    std::error_code ec;
    if (!fs::exists(output, ec))
        return TOutputStatus::Missing;
    const std::optional<TSourceStamp> recorded = RecordedStamp(output);
    if (!recorded)
        return TOutputStatus::NotOurs;
    const std::optional<TSourceStamp> now = StampOf(source);
    const int64_t made = ModifiedMsOf(output, ec);
    if (!now || ec || !(*recorded == *now) || made < now->ModifiedMs)
        return TOutputStatus::Changed;
    return TOutputStatus::UpToDate;
}

std::vector<std::string> StaleOutputs(const std::string& folder, const std::vector<std::string>& roots)
{
    std::vector<std::string> stale;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || AudioKindOf(it->path().string()) == TAudioKind::Unknown)
            continue;
        const std::optional<TSourceStamp> recorded = RecordedStamp(it->path().string());
        if (!recorded)
            continue;
        const bool ours = std::any_of(roots.begin(), roots.end(),
                                      [&](const std::string& root) { return IsBelow(recorded->Path, root); });
        std::error_code gone;
        if (ours && !fs::exists(recorded->Path, gone) && !gone)
            stale.push_back(it->path().string());
    }
    std::sort(stale.begin(), stale.end());
    return stale;
}
