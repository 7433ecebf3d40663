// The thread setting and the parallel loop of the core: every task runs once,
// worker numbers are private while a task runs, the lowest failure decides the
// result whatever the thread count, nested loops run in place, and the
// allocation switch and counts of the calling thread reach the workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#  if defined(__linux__)
#    include <sched.h>
#  endif
#  include <sys/wait.h>
#  include <unistd.h>

#  include <chrono>
#  include <cstdlib>
#endif

#include "qx/core.h"
#include "qx_test_support.h"

namespace {

using qx::test::kThreadCounts;

class ThreadsTest : public qx::test::ThreadCountTest {};

TEST_F(ThreadsTest, SettingIsKeptAndZeroMeansOnePerCore) {
    EXPECT_EQ(KrnSetThreadCount(-1), FX_ERR_INVALID_PARAMETER);
    ASSERT_EQ(KrnSetThreadCount(3), FX_SUCCESS);
    EXPECT_EQ(KrnGetThreadCount(), 3);
    EXPECT_EQ(KrnCallThreads(), 3);
    ASSERT_EQ(KrnSetThreadCount(1000), FX_SUCCESS);
    EXPECT_EQ(KrnGetThreadCount(), 64);
    ASSERT_EQ(KrnSetThreadCount(0), FX_SUCCESS);
    EXPECT_EQ(KrnGetThreadCount(), 0);
    // One per processor this process may use: no more than the machine has.
    const int32_t cores = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_GE(KrnCallThreads(), 1);
    EXPECT_LE(KrnCallThreads(), std::min(cores, 64));
    // The setting belongs to the process, not to the thread that made it.
    ASSERT_EQ(KrnSetThreadCount(5), FX_SUCCESS);
    int32_t seen = 0;
    std::thread([&] { seen = KrnGetThreadCount(); }).join();
    EXPECT_EQ(seen, 5);
}

struct Record {
    std::vector<std::atomic<int32_t>> runs;
    std::vector<std::atomic<int32_t>> busy;
    std::atomic<int32_t> shared{0}, outOfRange{0};
    int32_t threads;
    Record(int32_t count, int32_t threads) : runs(static_cast<size_t>(count)), busy(64), threads(threads) {}
};

int32_t QX_CALLBACK record_task(int32_t task, int32_t worker, void* context) {
    auto* r = static_cast<Record*>(context);
    if (worker < 0 || worker >= r->threads) {
        ++r->outOfRange;
        return FX_SUCCESS;
    }
    if (r->busy[static_cast<size_t>(worker)].exchange(1) != 0) ++r->shared;
    ++r->runs[static_cast<size_t>(task)];
    volatile int32_t spin = 0;
    for (int32_t i = 0; i < 2000; ++i) spin = spin + i;
    r->busy[static_cast<size_t>(worker)].store(0);
    return FX_SUCCESS;
}

TEST_F(ThreadsTest, EveryTaskRunsOnceOnAWorkerOfItsOwn) {
    for (int32_t threads : kThreadCounts) {
        for (int32_t count : {0, 1, 7, 1000}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, " << count << " tasks");
            Record r(count, threads);
            ASSERT_EQ(KrnParallelFor(count, threads, record_task, &r), FX_SUCCESS);
            for (int32_t i = 0; i < count; ++i) EXPECT_EQ(r.runs[static_cast<size_t>(i)].load(), 1) << "task " << i;
            EXPECT_EQ(r.shared.load(), 0);
            EXPECT_EQ(r.outOfRange.load(), 0);
        }
    }
    EXPECT_EQ(KrnParallelFor(3, 2, nullptr, nullptr), FX_ERR_NULL_ARGUMENT);
    Record r(1, 1);
    EXPECT_EQ(KrnParallelFor(-1, 2, record_task, &r), FX_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KrnParallelFor(1, 0, record_task, &r), FX_ERR_INVALID_PARAMETER);
}

struct Failures {
    std::vector<std::atomic<int32_t>> runs = std::vector<std::atomic<int32_t>>(200);
};

int32_t QX_CALLBACK failing_task(int32_t task, int32_t, void* context) {
    auto* f = static_cast<Failures*>(context);
    ++f->runs[static_cast<size_t>(task)];
    if (task == 150) return -7;
    if (task == 60) return -5;
    if (task == 61) return 0;
    return FX_SUCCESS;
}

TEST_F(ThreadsTest, TheLowestFailureIsTheResultForAnyThreadCount) {
    for (int32_t threads : kThreadCounts) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        Failures f;
        EXPECT_EQ(KrnParallelFor(200, threads, failing_task, &f), -5);
        // Every task before the first failure ran; the one alone stops right there.
        for (int32_t i = 0; i <= 60; ++i) EXPECT_EQ(f.runs[static_cast<size_t>(i)].load(), 1) << "task " << i;
        if (threads == 1) {
            for (int32_t i = 61; i < 200; ++i) EXPECT_EQ(f.runs[static_cast<size_t>(i)].load(), 0) << "task " << i;
        }
    }
}

struct Nested {
    std::atomic<int32_t> inner{0}, callThreads{0};
};

int32_t QX_CALLBACK inner_task(int32_t, int32_t worker, void* context) {
    auto* n = static_cast<Nested*>(context);
    if (worker != 0) return -3;  // nested work stays on the task's own thread
    ++n->inner;
    return FX_SUCCESS;
}

int32_t QX_CALLBACK outer_task(int32_t, int32_t, void* context) {
    auto* n = static_cast<Nested*>(context);
    if (KrnCallThreads() != 1) ++n->callThreads;
    return KrnParallelFor(5, 8, inner_task, context);
}

TEST_F(ThreadsTest, WorkInsideATaskIsNotSplitAgain) {
    Nested n;
    ASSERT_EQ(KrnParallelFor(40, 4, outer_task, &n), FX_SUCCESS);
    EXPECT_EQ(n.inner.load(), 200);
    EXPECT_EQ(n.callThreads.load(), 0);
}

int32_t QX_CALLBACK allocating_task(int32_t, int32_t, void*) {
    void* a = KrnAlloc(16, 1, __LINE__, "threads_test");
    if (a == nullptr) return FX_ERR_NO_MEMORY;
    void* b = KrnAlloc(16, 1, __LINE__, "threads_test");
    KrnFree(a, __LINE__, "threads_test");
    if (b == nullptr) return FX_ERR_NO_MEMORY;
    KrnFree(b, __LINE__, "threads_test");
    return FX_SUCCESS;
}

TEST_F(ThreadsTest, TheCallersAllocationSwitchAndCountReachTheWorkers) {
    for (int32_t threads : kThreadCounts) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        const int64_t start = KrnAllocationCount();
        ASSERT_EQ(KrnParallelFor(100, threads, allocating_task, nullptr), FX_SUCCESS);
        EXPECT_EQ(KrnAllocationCount() - start, 200);
        for (int32_t n : {1, 2, 77, 200}) {
            const KrnOutstanding before = qx::test::outstanding();
            KrnFailAllocation(n);
            EXPECT_EQ(KrnParallelFor(100, threads, allocating_task, nullptr), FX_ERR_NO_MEMORY) << "allocation " << n;
            KrnFailAllocation(0);
            EXPECT_EQ(qx::test::outstanding(), before) << "allocation " << n;
        }
        KrnFailAllocation(201);
        EXPECT_EQ(KrnParallelFor(100, threads, allocating_task, nullptr), FX_SUCCESS);
        KrnFailAllocation(0);
    }
}

// Two threads running loops at once share the workers and each gets its own results.
TEST_F(ThreadsTest, LoopsOfSeveralCallersDoNotMix) {
    std::vector<std::thread> callers;
    std::atomic<int32_t> wrong{0};
    for (int32_t c = 0; c < 4; ++c) {
        callers.emplace_back([&] {
            for (int32_t round = 0; round < 20; ++round) {
                Record r(300, 4);
                if (KrnParallelFor(300, 4, record_task, &r) != FX_SUCCESS) ++wrong;
                for (auto& runs : r.runs)
                    if (runs.load() != 1) ++wrong;
                if (r.shared.load() != 0 || r.outOfRange.load() != 0) ++wrong;
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

#if defined(__linux__)
// A process confined to one processor (taskset, a container's cpuset) gets
// one thread a call from the setting 0, not one per processor of the machine.
TEST_F(ThreadsTest, ZeroMeansOnePerProcessorTheProcessMayUse) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        if (sched_getaffinity(0, sizeof mine, &mine) != 0) _exit(100);
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &mine)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(101);
        if (KrnSetThreadCount(0) != FX_SUCCESS) _exit(102);
        _exit(KrnCallThreads());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
}
#endif

#if !defined(_WIN32)
// The pool joins its workers when the process ends. A child made by fork()
// has none of them (only the forking thread is copied): it must still run
// loops, on its own thread, and end at once instead of waiting for workers
// it does not have.
TEST_F(ThreadsTest, AChildMadeByForkRunsLoopsAndEndsWithoutItsParentsWorkers) {
#if defined(__SANITIZE_THREAD__)
    constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
    constexpr bool kThreadSanitizer = true;
#  else
    constexpr bool kThreadSanitizer = false;
#  endif
#else
    constexpr bool kThreadSanitizer = false;
#endif
    // The thread sanitizer does not support threads started after the fork
    // of a process that has threads: its child can hang in the sanitizer.
    if (kThreadSanitizer) GTEST_SKIP() << "threads after a multi-threaded fork are outside the thread sanitizer";
    Record warm(64, 4);
    ASSERT_EQ(KrnParallelFor(64, 4, record_task, &warm), FX_SUCCESS);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Record r(64, 4);
        bool right = KrnParallelFor(64, 4, record_task, &r) == FX_SUCCESS;
        for (auto& runs : r.runs) right = right && runs.load() == 1;
        std::exit(right ? 0 : 3);  // runs the library's static destructors
    }
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child did not end";
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
