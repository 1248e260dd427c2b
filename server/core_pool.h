#pragma once
// Runs CPU-bound jobs at most `width` at once, the rest in the order they
// came; the caller waits for its job's end. A burst costs each caller its
// turn in the line instead of a scheduler's time slices (which made the
// slowest of eight searches on two cores forty times the median).
// With a place free and nobody in line, the caller runs its job itself: a
// hand-over to another thread costs a wake-up, which on a virtual machine is
// a good part of a short job. Jobs that had to wait are run by the pool's
// threads, which go straight from one to the next: handing a freed place to
// a sleeping caller instead made it wait to be woken and moved to the core
// just freed (on a two-core machine that left a quarter of the time idle
// under load).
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
    explicit CorePool(unsigned width) : width_(width == 0 ? 1 : width) {
        for (unsigned i = 0; i < width_; ++i) workers_.emplace_back([this] { work(); });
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

    // Runs the job here or queues it and waits for its end; rethrows what it threw.
    void submit(Job& job) {
        bool here, free;
        {
            std::lock_guard lock(mu_);
            free = running_ < width_;
            here = free && line_.empty();
            if (here)
                ++running_;
            else
                line_.push_back(&job);
        }
        if (here) {
            try {
                job.call();
            } catch (...) {
                job.error = std::current_exception();
            }
            bool waiting;
            {
                std::lock_guard lock(mu_);
                --running_;
                waiting = !line_.empty();
            }
            if (waiting) ready_.notify_one();
        } else {
            if (free) ready_.notify_one();  // else a thread finishing its job takes it
            job.done.acquire();
        }
        if (job.error) std::rethrow_exception(job.error);
    }

    void work() {
        for (;;) {
            Job* job;
            {
                std::unique_lock lock(mu_);
                ready_.wait(lock, [&] { return stopping_ || (!line_.empty() && running_ < width_); });
                if (line_.empty()) return;  // stopping, and nobody waits on us
                job = line_.front();
                line_.pop_front();
                ++running_;
            }
            try {
                job->call();
            } catch (...) {
                job->error = std::current_exception();
            }
            job->done.release();
            std::lock_guard lock(mu_);
            --running_;
        }
    }

    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<Job*> line_;
    const unsigned width_;
    unsigned running_ = 0;  // jobs running, here or on the pool's threads
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
