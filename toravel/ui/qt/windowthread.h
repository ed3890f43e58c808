// The Qt windows' thread scaffolding: serving events while waiting, and a call run on a window's
// thread from any thread.
#pragma once

#include <functional>

class QObject;

namespace toravel {

// Serves the thread's events until fnDone returns true.
void ServeEventsUntil(const std::function<bool()>& fnDone);
// Runs fn on pObject's thread and returns once it is done; at once when called there.
void RunOnThreadOf(QObject* pObject, const std::function<void()>& fn);

} // namespace toravel
