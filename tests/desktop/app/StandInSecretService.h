#pragma once

// Test support: a Secret Service of the test's own, served from the test process on its session bus
// (run the test with runOnPrivateBus, PrivateKeyring.h, so that bus is a private one). It keeps
// nothing: it counts the keychain writes it is asked for and stores, refuses or holds each one back,
// as an unlocked keyring, a refused one and one whose password dialog stays open do.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace veltrano::testing {

class StandInSecretService : public QDBusVirtualObject {
public:
    enum class Answer { store, refuse, holdBack };

    // How the next writes are answered.
    Answer answer = Answer::store;
    // The writes asked for so far, answered or not.
    int writes = 0;
    // Called once a write is held back; release() answers it.
    std::function<void()> heldBack;

    // Serves the Secret Service's name and objects on `bus`.
    bool serveOn(QDBusConnection bus) {
        return bus.registerVirtualObject(root, this, QDBusConnection::SubPath) && bus.registerService(serviceName);
    }

    // Answers the write held back as stored.
    void release() {
        if (!held) return;
        held->connection.send(stored(held->message));
        held.reset();
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (member == "GetAll") {
            connection.send(message.createReply(QVariant(QVariantMap())));
        } else if (member == "OpenSession") {
            // Only the unencrypted transfer: the client falls back to it when the other is refused.
            if (message.arguments().value(0).toString() != "plain") {
                connection.send(message.createErrorReply("org.freedesktop.DBus.Error.NotSupported", "plain only"));
            } else {
                connection.send(message.createReply(
                    {QVariant::fromValue(QDBusVariant(QString())), QVariant::fromValue(QDBusObjectPath(root + "/session/1"))}));
            }
        } else if (member == "SearchItems") {
            const auto none = QVariant::fromValue(QList<QDBusObjectPath>());
            connection.send(message.createReply({none, none}));
        } else if (member == "CreateItem") {
            ++writes;
            switch (answer) {
            case Answer::store: connection.send(stored(message)); break;
            case Answer::refuse:
                connection.send(message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", "refused"));
                break;
            case Answer::holdBack:
                held = Held{message, connection};
                if (heldBack) heldBack();
                break;
            }
        } else if (member == "Close") {
            connection.send(message.createReply());
        } else {
            connection.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", member));
        }
        return true;
    }

private:
    static constexpr const char* serviceName = "org.freedesktop.secrets";
    static inline const QString root = "/org/freedesktop/secrets";

    // A new item and no prompt.
    static QDBusMessage stored(const QDBusMessage& write) {
        return write.createReply({QVariant::fromValue(QDBusObjectPath(root + "/collection/login/1")),
                                  QVariant::fromValue(QDBusObjectPath("/"))});
    }

    struct Held {
        QDBusMessage message;
        QDBusConnection connection;
    };
    std::optional<Held> held;
};

}  // namespace veltrano::testing
