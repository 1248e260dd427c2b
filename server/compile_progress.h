#pragma once
// Where a compile stands, for clients that follow it while the compile
// request is still running. The compile's thread writes; any request reads a
// copy. The lock is held only to copy or set a few fields, never while the
// document tool runs.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

struct CompileSnapshot {
    bool running = false;
    int64_t done = 0;       // files finished in the current (or last) compile
    int64_t total = 0;      // files that compile takes on
    std::string current;    // the file being worked on; empty between files
    int64_t startedAt = 0;  // milliseconds since the epoch; 0 before any compile
};

class CompileProgress {
public:
    void start(int64_t total);
    void working(std::string_view file);  // the next file begins
    void finished();                      // that file is done
    void stop();
    CompileSnapshot snapshot() const;

private:
    mutable std::mutex mu_;
    CompileSnapshot state_;  // guarded by mu_
    int runs_ = 0;           // guarded by mu_: compiles under way (two clients may start one each)
};

// Marks a compile as running for its lifetime, so that an early return or an
// exception cannot leave it "running" for ever.
class CompileRun {
public:
    CompileRun(CompileProgress& p, int64_t total) : p_(p) { p_.start(total); }
    ~CompileRun() { p_.stop(); }
    CompileRun(const CompileRun&) = delete;
    CompileRun& operator=(const CompileRun&) = delete;

private:
    CompileProgress& p_;
};
