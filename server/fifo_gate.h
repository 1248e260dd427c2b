#pragma once
// Lets at most `width` callers through at once, the rest in the order they
// came. CPU-bound work behind it runs to the end without being swapped out for
// another caller of the same work, so a burst costs each caller its turn in
// the queue instead of a scheduler's time slices (which made the slowest of
// eight searches on two cores forty times the median).
#include <condition_variable>
#include <deque>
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
    // One per waiting caller: a place is handed to the first in line alone,
    // so the others sleep on instead of all waking to look.
    struct Waiter {
        std::condition_variable cv;
        bool admitted = false;
    };

    void enter() {
        std::unique_lock lock(mu_);
        if (inside_ < width_ && line_.empty()) {
            ++inside_;
            return;
        }
        Waiter me;
        line_.push_back(&me);
        me.cv.wait(lock, [&] { return me.admitted; });
    }
    void leave() {
        std::lock_guard lock(mu_);
        if (line_.empty()) {
            --inside_;
            return;
        }
        // The place passes on without ever being free, so no newcomer takes it out of turn.
        Waiter* next = line_.front();
        line_.pop_front();
        next->admitted = true;
        next->cv.notify_one();
    }

    const unsigned width_;
    std::mutex mu_;
    std::deque<Waiter*> line_;
    unsigned inside_ = 0;
};
