#pragma once
// Tells sessions when what they can read changed: resources/list_changed
// when sources or pages come or go or change, resources/updated for the
// URIs a session subscribed to. Wiki changes are heard from the wiki store;
// sources are looked at once a second (the source directory and subscribed
// files' time stamps), and only while some session exists.
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "mcp/context.h"
#include "mcp/session.h"

namespace mcp {

class ChangeNotices {
public:
    ChangeNotices(Context& ctx, SessionTable& sessions);
    ~ChangeNotices();
    ChangeNotices(const ChangeNotices&) = delete;
    ChangeNotices& operator=(const ChangeNotices&) = delete;

private:
    void run();
    void look(bool wikiChanged);

    Context& ctx;
    SessionTable& sessions;
    // mu guards wikiDirty and stopping; cv wakes the thread.
    std::mutex mu;
    std::condition_variable cv;
    bool wikiDirty = false;
    bool stopping = false;
    // Owned by the thread: the last stamp seen of the source directory and of each subscribed URI.
    std::string sourcesStamp;
    std::map<std::string, std::string> stamps;
    std::thread worker;
};

}  // namespace mcp
