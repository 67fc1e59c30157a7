// The session's hold on its disk file, and the executor its threads come from.
#include "transfer/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/test_files.h"
#include "transfer/executor.h"

namespace tessra::test {
namespace {

using namespace std::chrono_literals;

TEST(Executor, RunsAtMostItsLimitAtOnceAndItsEndWaitsForEveryTask) {
    std::atomic<int> running = 0, most = 0, ran = 0;
    std::vector<std::shared_ptr<Task>> tasks;
    {
        Executor executor(3);
        for (int i = 0; i < 12; ++i)
            tasks.push_back(executor.Start([&] {
                const int now = ++running;
                for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                std::this_thread::sleep_for(20ms);
                --running;
                ++ran;
            }));
        const auto failing = executor.Start([] { throw std::runtime_error("refused"); });
        EXPECT_THROW(failing->Wait(), std::runtime_error);
    }
    EXPECT_EQ(ran, 12);
    EXPECT_EQ(most, 3);
    for (const auto& task : tasks) EXPECT_TRUE(task->Done());
}

// A second session, as a second window or tessra-cli would, finds the file held: it may read it
// only, and takes it once the first lets go. A save leaves nothing unsaved beside the file.
TEST(Session, RefusesASecondHoldOfItsDiskFileUntilItLetsGo) {
    TempDir dir;
    const std::string path = (dir.Path() / "held.TSD").string();
    Session first(nullptr, nullptr);
    first.Disk.Initialize();
    first.Disk.Label = "held";
    auto lock = first.LockFor(path);
    ASSERT_TRUE(lock && lock->Locked());
    first.Save(path, std::move(lock), false);
    EXPECT_EQ(first.HeldFile(), path);
    EXPECT_EQ(first.LockFor(path), nullptr);  // held already
    first.Unsaved.Write();
    ASSERT_TRUE(std::filesystem::exists(UnsavedChanges::PathOf(path)));
    first.Save(path, nullptr, false);
    EXPECT_FALSE(std::filesystem::exists(UnsavedChanges::PathOf(path)));

    Session second(nullptr, nullptr);
    auto refused = second.LockFor(path);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->Locked());
    ASSERT_TRUE(second.Disk.Load(path));
    second.Opened(path, std::move(refused));
    EXPECT_TRUE(second.ReadOnly());
    EXPECT_EQ(second.HeldFile(), "");
    EXPECT_EQ(second.Disk.Label, "held");

    first.Close();
    auto taken = second.LockFor(path);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->Locked());
    second.Opened(path, std::move(taken));
    EXPECT_FALSE(second.ReadOnly());
    EXPECT_EQ(second.HeldFile(), path);
}

}  // namespace
}  // namespace tessra::test
