#include "relay/EventThread.h"

#include <openssl/crypto.h>

#include <QCoreApplication>

#include <stdexcept>

#include "protocol/HandOffMark.h"

namespace veltrano {

namespace {

// Ends OpenSSL's per-thread state on the thread itself, after the loop and its objects are gone.
class LoopThread : public QThread {
protected:
    void run() override {
        exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        OPENSSL_thread_stop();
        // Qt's wait for the thread's end is unseen by the thread checker.
        handOff(this);
    }
};

}  // namespace

EventThread::EventThread(const QString& name) : thread_(new LoopThread), anchor_(new QObject) {
    if (!QCoreApplication::instance()) throw std::logic_error("the relay needs a QCoreApplication");
    thread_->setObjectName(name);
    anchor_->moveToThread(thread_);
    thread_->start();
}

EventThread::~EventThread() {
    runOn(anchor_, [this] {
        delete anchor_;  // and with it every socket and timer parented to it
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    thread_->quit();
    thread_->wait();
    takeOver(thread_);
    delete thread_;
}

void EventThread::post(std::function<void()> work) {
    postTo(anchor_, std::move(work));
}

void EventThread::run(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    runOn(anchor_, work);
}

}  // namespace veltrano
