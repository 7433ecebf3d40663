// Worker threads: one pool for the process, shared by every call that splits
// its work into tasks. The calling thread works on its own tasks too, so a
// call never waits for a worker that is busy elsewhere, and a task that asks
// for more threads (nested work) runs its tasks itself, in order.
#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core_internal.h"
#include "os.h"

namespace qx::core {
namespace {

constexpr int32_t kMaxThreads = 64;

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
constexpr bool kHaveThreads = false;
#else
constexpr bool kHaveThreads = true;
#endif

// -1 until the environment has been read.
std::atomic<int32_t> g_setting{-1};

int32_t setting_from_environment() {
    const char* value = std::getenv("QX_THREADS");
    if (value == nullptr || *value == '\0') return 0;
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || n < 0) return 0;
    return static_cast<int32_t>(std::min<long>(n, kMaxThreads));
}

int32_t setting() {
    int32_t s = g_setting.load(std::memory_order_relaxed);
    if (s >= 0) return s;
    int32_t expected = -1;
    const int32_t fromEnvironment = setting_from_environment();
    g_setting.compare_exchange_strong(expected, fromEnvironment, std::memory_order_relaxed);
    return g_setting.load(std::memory_order_relaxed);
}

int32_t hardware_threads() {
    if constexpr (!kHaveThreads) return 1;
    // The processors this process may use, not all the machine has: under
    // taskset or in a container's cpuset, more threads than those only wait.
    int32_t n = os::usable_processors();
    if (n <= 0) n = static_cast<int32_t>(std::min<unsigned>(std::thread::hardware_concurrency(), kMaxThreads));
    return std::clamp<int32_t>(n, 1, kMaxThreads);
}

// One call's tasks. Tasks are claimed in increasing order; after a task
// fails, tasks of higher numbers that are not yet claimed are skipped, and
// the call returns the result of the lowest-numbered failure, which is
// therefore the same for any number of threads.
struct Job {
    KrnTaskCallback task = nullptr;
    void* context = nullptr;
    int32_t count = 0;
    int32_t helpersWanted = 0;
    AllocationAccount* account = nullptr;
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> firstFailure{INT32_MAX};
    std::mutex resultMutex;
    int32_t result = FX_SUCCESS;
    // Under the pool's mutex.
    int32_t helpers = 0;
    int32_t running = 0;
    std::condition_variable finished;

    bool open_to_helpers() const {
        return helpers < helpersWanted && next.load(std::memory_order_relaxed) < count;
    }
};

// Set while the thread runs a task: work asked for inside a task is not
// split again.
thread_local bool t_inTask = false;

int32_t run_task(Job& job, int32_t index, int32_t worker) noexcept {
    const bool outer = std::exchange(t_inTask, true);
    int32_t r = FX_ERR_NO_MEMORY;
    try {
        r = job.task(index, worker, job.context);
    } catch (...) {
    }
    t_inTask = outer;
    return r;
}

void work_on(Job& job, int32_t worker) {
    for (;;) {
        const int32_t i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.count) return;
        if (i > job.firstFailure.load(std::memory_order_acquire)) continue;
        const int32_t r = run_task(job, i, worker);
        if (r == FX_SUCCESS) continue;
        std::lock_guard lock(job.resultMutex);
        if (i < job.firstFailure.load(std::memory_order_relaxed)) {
            job.result = r;
            job.firstFailure.store(i, std::memory_order_release);
        }
    }
}

// The pool's workers are joinable threads that it owns. Two moments need
// care:
// - A worker is started before the job that asked for it may be finished
//   by the caller alone, and the process may end right then. A process
//   that ends while one of its threads has not yet run its first
//   instruction can crash in the system's own thread start-up (wine does,
//   after the program's own work has succeeded), so grow() returns only once
//   every new worker runs.
// - At unload or process end the workers must not run code or touch state
//   that is going away. Where the library's destructors run with the other
//   threads alive (POSIX: exit() and dlclose()), the stopper below stops
//   and joins them. On Windows a DLL's destructors run under the loader
//   lock, where joining a thread deadlocks on FreeLibrary, and at process
//   end the system has already killed the other threads; so there the pool
//   pins the library in memory when it starts its first worker and never
//   joins: its workers' code stays mapped until the process ends.
// The pool itself is never freed: a call that comes after the stop (from a
// static destructor elsewhere, say) finds it stopped and runs its tasks on
// the calling thread.
class Pool {
public:
    // Runs the job with up to job.helpersWanted workers beside the caller.
    void run(Job& job) {
        {
            std::unique_lock lock(mutex_);
            grow(job.helpersWanted, lock);
            jobs_.push_back(&job);
        }
        wake_.notify_all();
        work_on(job, 0);
        std::unique_lock lock(mutex_);
        jobs_.erase(std::find(jobs_.begin(), jobs_.end(), &job));
        job.finished.wait(lock, [&] { return job.running == 0; });
    }

    // Lets every worker finish what it has claimed, then joins it; later
    // jobs run on their callers alone. A worker that is itself the stopping
    // thread (exit() called from a task) is left to end with the process.
    void stop() {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            // A child made by fork() has none of its parent's workers: their
            // records stay in the pool, which is never freed.
            if (owner_ == os::process_id()) workers.swap(workers_);
        }
        wake_.notify_all();
        for (std::thread& worker : workers) {
            if (worker.get_id() == std::this_thread::get_id()) worker.detach();
            else worker.join();
        }
    }

private:
    // Starts workers until `wanted` exist (or the system refuses more), and
    // waits until each new one runs.
    void grow(int32_t wanted, std::unique_lock<std::mutex>& lock) {
        if (stopping_) return;
        if (owner_ == 0) owner_ = os::process_id();
        while (static_cast<int32_t>(workers_.size()) < wanted) {
            if (workers_.empty()) os::keep_loaded();
            try {
                workers_.reserve(workers_.size() + 1);
                workers_.emplace_back(&Pool::worker_main, this);
            } catch (...) {
                break;
            }
        }
        started_.wait(lock, [&] { return running_ >= workers_.size(); });
    }

    Job* open_job() {
        for (Job* job : jobs_)
            if (job->open_to_helpers()) return job;
        return nullptr;
    }

    void worker_main() {
        std::unique_lock lock(mutex_);
        ++running_;
        started_.notify_all();
        for (;;) {
            Job* job = nullptr;
            wake_.wait(lock, [&] { return stopping_ || (job = open_job()) != nullptr; });
            if (job == nullptr) return;
            const int32_t worker = ++job->helpers;
            ++job->running;
            lock.unlock();
            AllocationAccount* own = use_account(job->account);
            work_on(*job, worker);
            use_account(own);
            lock.lock();
            if (--job->running == 0) job->finished.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable started_;
    std::deque<Job*> jobs_;
    std::vector<std::thread> workers_;
    size_t running_ = 0;     // workers that have started
    uint64_t owner_ = 0;     // the process that started them
    bool stopping_ = false;
};

Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

#if !defined(_WIN32)
// Stops and joins the workers when the library's static objects are
// destroyed (exit() or unload), before anything they use goes away.
struct Stopper {
    Stopper() { pool(); }
    ~Stopper() { pool().stop(); }
};
Stopper g_stopper;
#endif

}  // namespace
}  // namespace qx::core

using namespace qx::core;

QX_API int32_t KrnSetThreadCount(int32_t count) {
    if (count < 0) return FX_ERR_INVALID_PARAMETER;
    g_setting.store(std::min(count, kMaxThreads), std::memory_order_relaxed);
    return FX_SUCCESS;
}

QX_API int32_t KrnGetThreadCount(void) { return setting(); }

QX_API int32_t KrnCallThreads(void) {
    if constexpr (!kHaveThreads) return 1;
    if (t_inTask) return 1;
    const int32_t s = setting();
    return s == 0 ? hardware_threads() : std::min(s, kMaxThreads);
}

QX_API int32_t KrnParallelFor(int32_t count, int32_t threads, KrnTaskCallback task, void* context) {
    if (task == nullptr) return FX_ERR_NULL_ARGUMENT;
    if (count < 0 || threads < 1) return FX_ERR_INVALID_PARAMETER;
    if (count == 0) return FX_SUCCESS;
    Job job;
    job.task = task;
    job.context = context;
    job.count = count;
    job.account = current_account();
    const int32_t helpers = std::min({threads, count, kMaxThreads}) - 1;
    if (!kHaveThreads || t_inTask || helpers < 1) {
        work_on(job, 0);
        return job.result;
    }
    job.helpersWanted = helpers;
    try {
        pool().run(job);
    } catch (...) {
        // The pool could not take the job (a lock or a queue failed): the
        // caller does what is left alone.
        work_on(job, 0);
    }
    return job.result;
}
