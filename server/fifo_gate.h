#pragma once
// Lets at most `width` callers through at once, the rest in the order they
// came. CPU-bound work behind it runs to the end without being swapped out for
// another caller of the same work, so a burst costs each caller its turn in
// the queue instead of a scheduler's time slices (which made the slowest of
// eight searches on two cores forty times the median).
#include <condition_variable>
#include <cstdint>
#include <mutex>

class FifoGate {
public:
    explicit FifoGate(unsigned width) : width_(width == 0 ? 1 : width) {}

    // Holds one place through while alive.
    class Pass {
    public:
        explicit Pass(FifoGate& g) : gate_(g) { gate_.enter(); }
        ~Pass() { gate_.leave(); }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

    private:
        FifoGate& gate_;
    };

private:
    void enter() {
        std::unique_lock lock(mu_);
        uint64_t ticket = nextTicket_++;
        turn_.wait(lock, [&] { return ticket == serving_ && inside_ < width_; });
        ++serving_;
        ++inside_;
        // The next in line may fit too.
        if (inside_ < width_) turn_.notify_all();
    }
    void leave() {
        {
            std::lock_guard lock(mu_);
            --inside_;
        }
        turn_.notify_all();
    }

    const unsigned width_;
    std::mutex mu_;
    std::condition_variable turn_;
    uint64_t nextTicket_ = 0;
    uint64_t serving_ = 0;
    unsigned inside_ = 0;
};
