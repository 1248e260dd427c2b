/*
 * Tracks the latest compile under one mutex: start resets the snapshot and counts a run, working
 * and finished step through files, stop uncounts the run, and snapshot copies the state out.
 */
#include "compile_progress.h"

#include <chrono>

void CompileProgress::start(int64_t total) {
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::lock_guard lock(mu_);
    ++runs_;
    // The latest compile is the one shown; running lasts until every one ends.
    state_ = CompileSnapshot{true, 0, total, {}, static_cast<int64_t>(now.count())};
}

void CompileProgress::working(std::string_view file) {
    std::lock_guard lock(mu_);
    state_.current = file;
}

void CompileProgress::finished() {
    std::lock_guard lock(mu_);
    // done never goes past total.
    if (state_.done < state_.total) ++state_.done;
    state_.current.clear();
}

void CompileProgress::stop() {
    std::lock_guard lock(mu_);
    if (runs_ > 0) --runs_;
    // Two starts and one stop leave runs_ at 1, so running stays true.
    state_.running = runs_ > 0;
    if (!state_.running) state_.current.clear();
}

CompileSnapshot CompileProgress::snapshot() const {
    std::lock_guard lock(mu_);
    return state_;
}
