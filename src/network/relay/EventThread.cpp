#include "relay/EventThread.h"

#include <openssl/crypto.h>

#include <QCoreApplication>

#include <stdexcept>

namespace veltrano {

namespace {

// Ends OpenSSL's per-thread state on the thread itself, after the loop and its objects are gone.
class LoopThread : public QThread {
protected:
    void run() override {
        exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        OPENSSL_thread_stop();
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
    QMetaObject::invokeMethod(anchor_, [this] {
        delete anchor_;  // and with it every socket and timer parented to it
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete thread_;
}

void EventThread::post(std::function<void()> work) {
    QMetaObject::invokeMethod(anchor_, std::move(work), Qt::QueuedConnection);
}

void EventThread::run(const std::function<void()>& work) {
    if (isCurrent()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(anchor_, work, Qt::BlockingQueuedConnection);
}

}  // namespace veltrano
