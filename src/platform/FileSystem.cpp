#include "FileSystem.h"

#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

bool IsReadOnlyFile(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    return access(path.c_str(), W_OK) != 0;
}

bool TryLockForWriting(int fd)
{
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return "./";
    return path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsBelow(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string WithExtension(const std::string& path, const std::string& ext)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + ext;
    return path.substr(0, dot) + ext;
}

int FolderWriteProblem(const std::string& folder)
{
    struct statvfs fs {};
    if (statvfs(folder.c_str(), &fs) != 0)
        return errno;
    if ((fs.f_flag & ST_RDONLY) != 0)
        return EROFS;
    if (access(folder.c_str(), W_OK) != 0)
        return errno;
    // Blocks left: root may use the reserved ones as well.
    const unsigned long long blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    constexpr unsigned long long Enough = 1 << 20;
    if (blocks * fs.f_frsize < Enough)
        return ENOSPC;
    return 0;
}

bool WriteFileWhole(const std::string& path, std::string_view bytes)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string head = ".sonvale-" + std::to_string(getpid()) + "-whole-";
    // The name cut to fit a file name's 255 bytes (a hidden name needs no whole characters).
    const std::string temp = folder + head + path.substr(folder.size(), 255 - head.size());
    bool written = false;
    {
        const TFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
        written = fd.get() >= 0 && WriteFully(fd.get(), bytes.data(), bytes.size()) && fsync(fd.get()) == 0;
    }
    if (!written || rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        errno = error;
        return false;
    }
    return true;
}

bool WriteFully(int fd, const void* data, std::size_t n, off_t offset)
{
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t put = offset < 0 ? write(fd, bytes + done, n - done)
                                       : pwrite(fd, bytes + done, n - done, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

TFd::~TFd()
{
    if (m_fd >= 0)
        close(m_fd);
}

std::string FirstTrayImage(const std::string& folder)
{
    std::string first;
    std::filesystem::file_time_type firstTime{};
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        // A hidden name is a file on its way in (".a.cue" renamed to "a.cue" when whole).
        if (!it->is_regular_file(ec) || !(path.ends_with(".cue") || path.ends_with(".toc")) ||
            it->path().filename().string().starts_with("."))
            continue;
        const auto time = it->last_write_time(ec);
        if (first.empty() || time < firstTime || (time == firstTime && path < first)) {
            first = path;
            firstTime = time;
        }
    }
    return first;
}

namespace {

// The length of the UTF-8 character at text[at], 0 when the bytes there are none.
std::size_t Utf8CharAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    if (c < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = c == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        high = c == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    return length;
}

}  // namespace

bool IsUtf8Text(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = Utf8CharAt(bytes, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string ShownName(std::string_view bytes)
{
    std::string shown;
    shown.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t n = Utf8CharAt(bytes, i); n > 0) {
            shown.append(bytes.substr(i, n));
            i += n;
        } else {
            static constexpr char Hex[] = "0123456789abcdef";
            const auto c = static_cast<unsigned char>(bytes[i++]);
            shown += "\\x";
            shown += Hex[c >> 4];
            shown += Hex[c & 0x0F];
        }
    }
    return shown;
}
