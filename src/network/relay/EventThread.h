#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <functional>

namespace veltrano {

// A named thread with an event loop and one anchor object living on it: whatever the relay's
// objects do with their sockets happens there. The destructor runs `cleanup` (if any was set) on
// the thread, deletes everything parented to the anchor there, and joins the thread; it must not
// run on that thread.
class EventThread {
public:
    explicit EventThread(const QString& name);
    ~EventThread();
    EventThread(const EventThread&) = delete;
    EventThread& operator=(const EventThread&) = delete;

    QObject* anchor() { return anchor_; }
    bool isCurrent() const { return QThread::currentThread() == thread_; }

    // Runs `work` on the thread later.
    void post(std::function<void()> work);
    // Runs `work` on the thread and waits for it (runs it at once when already there).
    void run(const std::function<void()>& work);

private:
    QThread* thread_;
    QObject* anchor_;
};

}  // namespace veltrano
