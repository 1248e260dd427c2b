#pragma once
// Runs CPU-bound jobs on a fixed set of threads, one per core, in the order
// they came; the caller waits for its job's end. A burst costs each caller its
// turn in the line instead of a scheduler's time slices (which made the
// slowest of eight searches on two cores forty times the median), and, unlike
// callers taking turns on their own threads, a worker goes straight from one
// job to the next: no hand-over waits for a sleeping thread to be woken, or
// for the scheduler to move it to the core just freed (on a two-core machine
// that left a quarter of the time idle under load).
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <semaphore>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

class CorePool {
public:
    explicit CorePool(unsigned threads) {
        for (unsigned i = 0; i < (threads == 0 ? 1 : threads); ++i) workers_.emplace_back([this] { work(); });
    }
    ~CorePool() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (auto& t : workers_) t.join();
    }
    CorePool(const CorePool&) = delete;
    CorePool& operator=(const CorePool&) = delete;

    // Runs f on a worker and returns what it returns (or throws what it threw).
    template <class F>
    std::invoke_result_t<F&> run(F&& f) {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            run([&] {
                f();
                return 0;
            });
        } else {
            struct Call final : Job {
                F& f;
                std::optional<R> out;
                explicit Call(F& fn) : f(fn) {}
                void call() override { out.emplace(f()); }
            } job(f);
            submit(job);
            return std::move(*job.out);
        }
    }

private:
    struct Job {
        virtual ~Job() = default;
        virtual void call() = 0;
        std::exception_ptr error;
        std::binary_semaphore done{0};
    };

    // Queues the job and waits for its end; rethrows what it threw.
    void submit(Job& job) {
        {
            std::lock_guard lock(mu_);
            line_.push_back(&job);
        }
        ready_.notify_one();
        job.done.acquire();
        if (job.error) std::rethrow_exception(job.error);
    }

    void work() {
        for (;;) {
            Job* job;
            {
                std::unique_lock lock(mu_);
                ready_.wait(lock, [&] { return stopping_ || !line_.empty(); });
                if (line_.empty()) return;  // stopping, and nobody waits on us
                job = line_.front();
                line_.pop_front();
            }
            try {
                job->call();
            } catch (...) {
                job->error = std::current_exception();
            }
            job->done.release();
        }
    }

    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<Job*> line_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
