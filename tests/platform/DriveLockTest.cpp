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

// Each drive its own lock, under the runtime folder; a second taker of a held drive (another lock
// object counts, as another process would) is refused and told who holds it, and takes it once it
// is released; a move hands the lock over.
TEST_F(DriveLockTest, OneHolderADriveAndWhoHoldsIt)
{
    EXPECT_EQ(DriveLockPath("/dev/sr0"), m_dir + "sonvale/drive-dev-sr0.lock");
    EXPECT_NE(DriveLockPath("/music/a-b.cue"), DriveLockPath("/music/a/b.cue")) << "two images, two locks";
    const std::string deep = "/" + std::string(300, 'x') + "/a.cue";
    EXPECT_LT(FileNameOf(DriveLockPath(deep)).size(), 255u);
    EXPECT_NE(DriveLockPath(deep), DriveLockPath("/" + std::string(300, 'x') + "/b.cue"));

    TDriveLock first, second, other;
    ASSERT_TRUE(first.TryTake("/dev/sr0"));
    TDriveHolder holder;
    EXPECT_FALSE(second.TryTake("/dev/sr0", &holder));
    EXPECT_EQ(holder.Program, "sonvale-cli station");
    EXPECT_EQ(holder.Pid, getpid());
    EXPECT_EQ(DriveInUseText(1, holder), "drive 1 is in use by sonvale-cli station (process " + std::to_string(getpid()) + ")");
    EXPECT_EQ(DriveInUseText(2, TDriveHolder{}), "drive 2 is in use by another program");
    EXPECT_TRUE(other.TryTake("/dev/sr1")) << "another drive is free";

    TDriveLock nowhere, again;
    EXPECT_TRUE(nowhere.TryTake("") && again.TryTake("")) << "a drive of this process alone";
    EXPECT_TRUE(nowhere.Held());
    EXPECT_FALSE(std::filesystem::exists(m_dir + "sonvale/drive-.lock"));

    TDriveLock moved(std::move(first));
    EXPECT_FALSE(first.Held());
    EXPECT_FALSE(second.TryTake("/dev/sr0"));
    moved.Release();
    EXPECT_TRUE(second.TryTake("/dev/sr0"));
}

// A holder killed with -9 holds nothing: the kernel drops its lock with it.
TEST_F(DriveLockTest, AHolderKilledLeavesNoLock)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TDriveLock lock;
        const char said = lock.TryTake("/tmp/tray/") ? 'y' : 'n';
        if (write(ready[1], &said, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char said = 0;
    ASSERT_EQ(read(ready[0], &said, 1), 1);
    close(ready[0]);
    ASSERT_EQ(said, 'y');
    TDriveLock lock;
    TDriveHolder holder;
    EXPECT_FALSE(lock.TryTake("/tmp/tray/", &holder));
    EXPECT_EQ(holder.Pid, child);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(lock.TryTake("/tmp/tray/"));
}

}  // namespace
