#pragma once

#include <QPointer>
#include <QUuid>

#include <functional>
#include <tuple>
#include <utility>

#include "app/ApplicationEnd.h"

namespace veltrano {

// The token of the current start of one long-running service (client session, central, relay,
// tally). Every start renews it before the service exists; results of that start carry the token
// they were started with and are dropped when it is no longer current.
class Generation {
public:
    Generation() : token_(QUuid::createUuid()) {}

    const QUuid& current() const { return token_; }
    // A fresh token; what carries the old one is silenced from now on.
    const QUuid& renew() {
        token_ = QUuid::createUuid();
        return token_;
    }
    bool isCurrent(const QUuid& token) const { return token == token_; }

private:
    QUuid token_;
};

// A callback for a service that may call from any thread: each call is queued to the main thread,
// where `owner` lives, and runs `action` there unless the owner is gone by then. The owner is held
// weakly and only ever looked at on the main thread; the call travels through the application
// object's posts, made here on the main thread, so a caller on another thread never touches a
// dying owner, and one that calls as the application object ends or later reaches nothing.
template <class... Args, class Owner, class Action>
std::function<void(Args...)> onOwnerThread(Owner* owner, Action action) {
    QPointer<Owner> weak(owner);
    return [posts = MainThreadPosts::ofApplication(), weak, action = std::move(action)](Args... args) {
        posts->post([weak, action, arguments = std::make_tuple(std::move(args)...)]() mutable {
            Owner* alive = weak.data();
            if (!alive) return;
            std::apply([&](auto&... values) { action(*alive, std::move(values)...); }, arguments);
        });
    };
}

// As onOwnerThread, for a result of one start of a service: on arrival the token taken now is
// compared with the owner's generation field, and on a mismatch the call is dropped without effect.
template <class... Args, class Owner, class Action>
std::function<void(Args...)> onOwnerThreadIfCurrent(Owner* owner, Generation Owner::*field, Action action) {
    const QUuid token = (owner->*field).current();
    return onOwnerThread<Args...>(owner, [field, token, action = std::move(action)](Owner& alive, Args... args) {
        if (!(alive.*field).isCurrent(token)) return;
        action(alive, std::move(args)...);
    });
}

}  // namespace veltrano
