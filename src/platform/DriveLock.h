#pragma once
// One process reads a drive at a time. The station, `sonvale-cli rip` and the window each hold the
// lock of the drive they read: an exclusive flock on a lock file of that drive, which the kernel
// drops when the process ends, however it ends (kill -9 included), so that no lock outlives its
// holder. The file records the holder ("sonvale-cli station\n4242\n") for the message the next
// one gets: "drive 1 is in use by sonvale-cli station (process 4242)".
//
// The files live in $XDG_RUNTIME_DIR/sonvale/ (else $XDG_CACHE_HOME/sonvale/locks/), one a drive,
// named after the drive's identity: its device node ("/dev/sr0"), or for a disc image or a tray
// folder its path. They are never removed (a file removed under a waiting process would let two
// hold "the same" lock).

#include <string>

struct TDriveHolder {
    std::string Program;  // "sonvale-cli station", "sonvale"; empty when the file does not say
    long Pid = 0;
};

class TDriveLock {
public:
    TDriveLock() = default;
    ~TDriveLock() { Release(); }
    TDriveLock(TDriveLock&& other) noexcept;
    TDriveLock& operator=(TDriveLock&& other) noexcept;
    TDriveLock(const TDriveLock&) = delete;
    TDriveLock& operator=(const TDriveLock&) = delete;

    // Takes the lock of the drive known as identity, without waiting (a lock held already by
    // this object is released first). Another part of this process holding it shares it. False
    // when another process holds it: *holder then says who, as its file records it; or when the
    // lock file cannot be made (*holder empty, *problem why). A drive of no identity (one that is nowhere
    // but in this process: a scripted drive) is no one else's: taken without a file.
    bool TryTake(const std::string& identity, TDriveHolder* holder = nullptr, std::string* problem = nullptr);
    void Release();
    bool Held() const { return m_held; }
    const std::string& Identity() const { return m_identity; }

private:
    bool m_held = false;
    std::string m_identity;
};

// The name this process gives as a holder ("sonvale-cli station"); by default the executable's.
void SetDriveLockProgram(const std::string& program);
// The lock file of the drive known as identity.
std::string DriveLockPath(const std::string& identity);
// "drive 1 is in use by sonvale-cli station (process 4242)"; a holder the file does not name:
// "drive 1 is in use by another program".
std::string DriveInUseText(int number, const TDriveHolder& holder);
