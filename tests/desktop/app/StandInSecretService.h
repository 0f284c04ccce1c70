#pragma once

// Test support: a Secret Service of the test's own, served from the test process on its session bus
// (run the test with runOnPrivateBus, PrivateKeyring.h, so that bus is a private one). It counts the
// keychain writes it is asked for and stores, refuses or holds each one back, as an unlocked
// keyring, a refused one and one whose password dialog stays open do. It keeps the one item last
// stored; while `locked`, a read of it asks for an unlock prompt that is answered only when the
// test says so, as the operator answers (or never answers) a locked keyring's password dialog.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QList>
#include <QVariantMap>

#include <cstdio>
#include <functional>
#include <optional>

namespace veltrano::testing {

// A secret as the Secret Service carries it: (oayays).
struct StandInSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const StandInSecret& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, StandInSecret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

using StandInSecrets = QMap<QDBusObjectPath, StandInSecret>;

}  // namespace veltrano::testing

Q_DECLARE_METATYPE(veltrano::testing::StandInSecret)
Q_DECLARE_METATYPE(veltrano::testing::StandInSecrets)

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

    // Whether reading the stored item needs an unlock first.
    bool locked = false;
    // The unlock prompts shown so far (the asker waiting for their answer), answered or not.
    int prompts = 0;
    // The reads whose secret was handed out.
    int secretsRead = 0;

    // Serves the Secret Service's name and objects on `bus`.
    bool serveOn(QDBusConnection bus) {
        qDBusRegisterMetaType<StandInSecret>();
        qDBusRegisterMetaType<StandInSecrets>();
        return bus.registerVirtualObject(root, this, QDBusConnection::SubPath) && bus.registerService(serviceName);
    }

    // Answers the prompt shown last: the keyring unlocked, or the dialog cancelled.
    void answerPrompt(bool unlocked) {
        if (!prompt) return;
        QDBusMessage completed = QDBusMessage::createSignal(prompt->path, "org.freedesktop.Secret.Prompt", "Completed");
        const QList<QDBusObjectPath> objects = unlocked ? QList<QDBusObjectPath>{itemPath()} : QList<QDBusObjectPath>{};
        completed << !unlocked << QVariant::fromValue(QDBusVariant(QVariant::fromValue(objects)));
        prompt->connection.send(completed);
        if (unlocked) locked = false;
        prompt.reset();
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
            QList<QDBusObjectPath> found;
            if (item && matches(qdbus_cast<Attributes>(message.arguments().value(0)))) found << itemPath();
            const auto none = QVariant::fromValue(QList<QDBusObjectPath>());
            const auto some = QVariant::fromValue(found);
            connection.send(message.createReply(locked ? QVariantList{none, some} : QVariantList{some, none}));
        } else if (member == "Unlock") {
            if (!locked) {
                connection.send(message.createReply(
                    {QVariant::fromValue(QList<QDBusObjectPath>{itemPath()}), QVariant::fromValue(QDBusObjectPath("/"))}));
            } else {
                const QString path = root + "/prompt/" + QString::number(prompts + 1);
                connection.send(message.createReply(
                    {QVariant::fromValue(QList<QDBusObjectPath>()), QVariant::fromValue(QDBusObjectPath(path))}));
            }
        } else if (member == "Prompt") {
            // The dialog is up, and the asker listens for its end: answerPrompt() gives it.
            ++prompts;
            prompt = Prompt{message.path(), connection};
            connection.send(message.createReply());
        } else if (member == "Dismiss") {
            connection.send(message.createReply());
        } else if (member == "GetSecrets" && item && !locked) {
            ++secretsRead;
            StandInSecrets secrets;
            secrets.insert(itemPath(), *item);
            connection.send(message.createReply(QVariant::fromValue(secrets)));
        } else if (member == "GetSecret" && item && !locked) {
            ++secretsRead;
            connection.send(message.createReply(QVariant::fromValue(*item)));
        } else if (member == "CreateItem") {
            ++writes;
            switch (answer) {
            case Answer::store:
                item = secretOf(message);
                attributes = attributesOf(message);
                connection.send(stored(message));
                break;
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
            std::fprintf(stderr, "stand-in keychain: no answer for %s.%s on %s\n", qPrintable(message.interface()),
                         qPrintable(member), qPrintable(message.path()));
            connection.send(message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", member));
        }
        return true;
    }

private:
    static constexpr const char* serviceName = "org.freedesktop.secrets";
    static inline const QString root = "/org/freedesktop/secrets";

    static QDBusObjectPath itemPath() { return QDBusObjectPath(root + "/collection/login/1"); }

    // A new item and no prompt.
    static QDBusMessage stored(const QDBusMessage& write) {
        return write.createReply({QVariant::fromValue(itemPath()), QVariant::fromValue(QDBusObjectPath("/"))});
    }

    static StandInSecret secretOf(const QDBusMessage& write) {
        StandInSecret secret;
        qvariant_cast<QDBusArgument>(write.arguments().value(1)) >> secret;
        return secret;
    }

    using Attributes = QMap<QString, QString>;

    static Attributes attributesOf(const QDBusMessage& write) {
        const auto properties = qdbus_cast<QVariantMap>(write.arguments().value(0));
        return qdbus_cast<Attributes>(properties.value("org.freedesktop.Secret.Item.Attributes"));
    }

    // The item is found by every attribute it was stored with that a search names.
    bool matches(const Attributes& wanted) const {
        for (auto it = wanted.begin(); it != wanted.end(); ++it) {
            if (attributes.value(it.key()) != it.value()) return false;
        }
        return true;
    }

    struct Prompt {
        QString path;
        QDBusConnection connection;
    };
    std::optional<Prompt> prompt;
    std::optional<StandInSecret> item;
    Attributes attributes;

    struct Held {
        QDBusMessage message;
        QDBusConnection connection;
    };
    std::optional<Held> held;
};

}  // namespace veltrano::testing
