#include "DriveLock.h"

#include "FileSystem.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>

namespace {

std::mutex g_programMutex;
std::string g_program;

// The drives this process holds: one lock file each, however many of its parts hold the drive
// (one process reads a drive at a time; its own parts share it).
struct THeld {
    int Fd = -1;
    int Count = 0;
    pid_t Pid = 0;  // the process that took it (a child forked since holds nothing of it)
};
std::mutex g_heldMutex;
std::map<std::string, THeld> g_held;

std::string Program()
{
    const std::lock_guard lock(g_programMutex);
    if (g_program.empty()) {
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        g_program = n > 0 ? FileNameOf(std::string(exe, static_cast<std::size_t>(n))) : "sonvale";
    }
    return g_program;
}

std::string LockFolder()
{
    const auto below = [](const char* folder, const char* inside) {
        std::string path = folder;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path + inside;
    };
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        return below(runtime, "/sonvale/");
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache == '/')
        return below(cache, "/sonvale/locks/");
    const char* home = std::getenv("HOME");
    return below(home && *home == '/' ? home : "/tmp", "/.cache/sonvale/locks/");
}

}  // namespace

std::string DriveLockPath(const std::string& identity)
{
    // "/dev/sr0" -> "drive-dev-sr0.lock": readable, one name a path. A name that would be long
    // (an image deep in folders) keeps its end and a hash of the whole, under the 255 bytes a
    // file name may have.
    std::string name;
    for (const char c : identity.starts_with("/") ? identity.substr(1) : identity)
        name += c == '/' ? '-' : c == '-' ? '~' : c;
    if (name.size() > 150) {
        unsigned long long hash = 14695981039346656037ull;  // FNV-1a, 64 bits
        for (const unsigned char c : identity)
            hash = (hash ^ c) * 1099511628211ull;
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", hash);
        name = std::string(hex) + "-" + name.substr(name.size() - 120);
    }
    return LockFolder() + "drive-" + name + ".lock";
}

void SetDriveLockProgram(const std::string& program)
{
    const std::lock_guard lock(g_programMutex);
    g_program = program;
}

TDriveLock::TDriveLock(TDriveLock&& other) noexcept
    : m_held(std::exchange(other.m_held, false))
    , m_identity(std::move(other.m_identity))
{
}

TDriveLock& TDriveLock::operator=(TDriveLock&& other) noexcept
{
    if (this != &other) {
        Release();
        m_held = std::exchange(other.m_held, false);
        m_identity = std::move(other.m_identity);
    }
    return *this;
}

bool TDriveLock::TryTake(const std::string& identity, TDriveHolder* holder, std::string* problem)
{
    Release();
    if (identity.empty()) {
        m_held = true;
        return true;
    }
    const std::lock_guard lock(g_heldMutex);
    if (const auto it = g_held.find(identity); it != g_held.end() && it->second.Pid != getpid()) {
        close(it->second.Fd);  // (the parent's lock stays: its own descriptor holds it)
        g_held.erase(it);
    }
    if (const auto it = g_held.find(identity); it != g_held.end()) {
        it->second.Count += 1;
        m_held = true;
        m_identity = identity;
        return true;
    }
    const std::string path = DriveLockPath(identity);
    std::error_code ec;
    std::filesystem::create_directories(FolderOf(path), ec);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (problem)
            *problem = "Cannot make the drive's lock file " + path + ": " + std::strerror(errno) + ".";
        return false;
    }
    if (!TryLockForWriting(fd)) {
        if (holder) {
            // Who holds it: the lines its holder wrote ("program\npid\n").
            *holder = TDriveHolder{};
            char text[512];
            const ssize_t n = pread(fd, text, sizeof text - 1, 0);
            const std::string said(text, n > 0 ? static_cast<std::size_t>(n) : 0);
            const auto line = said.find('\n');
            if (line != std::string::npos) {
                holder->Program = said.substr(0, line);
                holder->Pid = std::strtol(said.c_str() + line + 1, nullptr, 10);
            }
        }
        close(fd);
        return false;
    }
    const std::string said = Program() + "\n" + std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || !WriteFully(fd, said.data(), said.size(), 0)) {
        // Held all the same: only the message of the next one is poorer.
    }
    g_held[identity] = THeld{fd, 1, getpid()};
    m_held = true;
    m_identity = identity;
    return true;
}

void TDriveLock::Release()
{
    if (!m_held)
        return;
    m_held = false;
    if (m_identity.empty())
        return;
    const std::lock_guard lock(g_heldMutex);
    const auto it = g_held.find(m_identity);
    m_identity.clear();
    if (it == g_held.end() || it->second.Pid != getpid() || --it->second.Count > 0)
        return;
    // The record of the holder goes with the lock (a stale name would mislead the next message).
    if (ftruncate(it->second.Fd, 0) != 0) {
    }
    close(it->second.Fd);
    g_held.erase(it);
}

std::string DriveInUseText(int number, const TDriveHolder& holder)
{
    const std::string drive = "drive " + std::to_string(number) + " is in use by ";
    if (holder.Program.empty() || holder.Pid <= 0)
        return drive + "another program";
    return drive + holder.Program + " (process " + std::to_string(holder.Pid) + ")";
}
