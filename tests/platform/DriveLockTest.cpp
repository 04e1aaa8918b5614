#include "DriveLock.h"

#include "FileSystem.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

class DriveLockTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_runtime = std::make_unique<TScopedEnv>("XDG_RUNTIME_DIR", m_dir.c_str());
        SetDriveLockProgram("sonvale-cli station");
    }
    std::unique_ptr<TScopedEnv> m_runtime;
};

// Another process holding the lock of identity until it is killed; its process ID (0: it could
// not take it).
pid_t HoldElsewhere(const std::string& identity)
{
    int ready[2];
    if (pipe(ready) != 0)
        return 0;
    const pid_t child = fork();
    if (child == 0) {
        TDriveLock lock;
        const char said = lock.TryTake(identity) ? 'y' : 'n';
        if (write(ready[1], &said, 1) != 1 || said != 'y')
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char said = 0;
    const bool taken = child > 0 && read(ready[0], &said, 1) == 1 && said == 'y';
    close(ready[0]);
    if (!taken && child > 0)
        waitpid(child, nullptr, 0);
    return taken ? child : 0;
}

void Kill(pid_t child)
{
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// Each drive its own lock, under the runtime folder. Another process's holding is refused and
// told (who holds it); the parts of one process share a drive, which is free once the last lets
// go; a move hands the lock over.
TEST_F(DriveLockTest, OneProcessADriveAndWhoHoldsIt)
{
    EXPECT_EQ(DriveLockPath("/dev/sr0"), m_dir + "sonvale/drive-dev-sr0.lock");
    EXPECT_NE(DriveLockPath("/music/a-b.cue"), DriveLockPath("/music/a/b.cue")) << "two images, two locks";
    const std::string deep = "/" + std::string(300, 'x') + "/a.cue";
    EXPECT_LT(FileNameOf(DriveLockPath(deep)).size(), 255u);
    EXPECT_NE(DriveLockPath(deep), DriveLockPath("/" + std::string(300, 'x') + "/b.cue"));

    const pid_t station = HoldElsewhere("/dev/sr0");
    ASSERT_NE(station, 0);
    TDriveLock lock;
    TDriveHolder holder;
    EXPECT_FALSE(lock.TryTake("/dev/sr0", &holder));
    EXPECT_FALSE(lock.Held());
    EXPECT_EQ(holder.Program, "sonvale-cli station");
    EXPECT_EQ(holder.Pid, station);
    EXPECT_EQ(DriveInUseText(1, holder), "drive 1 is in use by sonvale-cli station (process " + std::to_string(station) + ")");
    EXPECT_EQ(DriveInUseText(2, TDriveHolder{}), "drive 2 is in use by another program");
    EXPECT_TRUE(lock.TryTake("/dev/sr1")) << "another drive is free";
    Kill(station);

    TDriveLock first, second;
    ASSERT_TRUE(first.TryTake("/dev/sr0"));
    EXPECT_TRUE(second.TryTake("/dev/sr0")) << "shared by the parts of one process";
    EXPECT_EQ(HoldElsewhere("/dev/sr0"), 0);
    TDriveLock moved(std::move(first));
    EXPECT_FALSE(first.Held());
    second.Release();
    EXPECT_EQ(HoldElsewhere("/dev/sr0"), 0) << "still held by the moved lock";
    moved.Release();
    const pid_t next = HoldElsewhere("/dev/sr0");
    EXPECT_NE(next, 0) << "free once the last part lets go";
    if (next != 0)
        Kill(next);

    TDriveLock nowhere;
    EXPECT_TRUE(nowhere.TryTake("")) << "a drive of this process alone";
    EXPECT_TRUE(nowhere.Held());
    EXPECT_FALSE(std::filesystem::exists(m_dir + "sonvale/drive-.lock"));
}

// A holder killed with -9 holds nothing: the kernel drops its lock with it.
TEST_F(DriveLockTest, AHolderKilledLeavesNoLock)
{
    const pid_t child = HoldElsewhere("/tmp/tray/");
    ASSERT_NE(child, 0);
    TDriveLock lock;
    TDriveHolder holder;
    EXPECT_FALSE(lock.TryTake("/tmp/tray/", &holder));
    EXPECT_EQ(holder.Pid, child);
    Kill(child);
    EXPECT_TRUE(lock.TryTake("/tmp/tray/"));
}

}  // namespace
