#include "client/SavedAccess.h"

#include <algorithm>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include "protocol/ApplicationIdentifier.h"

namespace veltrano::SavedAccess {

namespace {

// QtKeychain answers asynchronously; the callers want an answer now, as from a keychain call.
// False when the job never ran to its end (no application object, so no event loop): the job's own
// error then still says NoError and must not be taken for success.
bool runToCompletion(QKeychain::Job& job) {
    if (!QCoreApplication::instance()) return false;
    job.setAutoDelete(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    // A backend may report at once from start(); a quit before exec() would be lost.
    if (!finished) loop.exec();
    return finished;
}

constexpr const char* notRunText = "o chaveiro não respondeu";

// The keychain's own texts are English and technical: the operator reads what to act on, and the
// keychain's words go with the error for the diagnostic log.
std::string reasonFor(const QKeychain::Job& job) {
    std::string reason;
    switch (job.error()) {
    case QKeychain::EntryNotFound: reason = "o item não existe"; break;
    case QKeychain::CouldNotDeleteEntry: reason = "não foi possível apagar o item"; break;
    case QKeychain::AccessDeniedByUser: reason = "acesso recusado pelo usuário"; break;
    case QKeychain::AccessDenied: reason = "acesso recusado (chaveiro bloqueado?)"; break;
    case QKeychain::NoBackendAvailable: reason = "nenhum chaveiro (Secret Service) disponível nesta sessão"; break;
    case QKeychain::NotImplemented: reason = "operação não suportada por este chaveiro"; break;
    default: reason = "chaveiro do sistema indisponível (sessão sem Secret Service?)"; break;
    }
    return reason;
}

[[noreturn]] void refused(const char* prefix, const QKeychain::Job& job) {
    const std::string reason = reasonFor(job);
    throw SavedAccessError(prefix + reason + ".", job.error(), reason, job.errorString().toStdString());
}


constexpr const char* saveFailedText = "Não foi possível guardar no chaveiro do sistema: ";
constexpr const char* removeFailedText = "Não foi possível apagar do chaveiro do sistema: ";

constexpr const char* readFailedText = "Não foi possível ler do chaveiro do sistema: ";

[[noreturn]] void unanswered(const char* prefix) {
    throw SavedAccessError(prefix + std::string(notRunText) + ".", SavedAccessError::otherCode, notRunText);
}

}  // namespace

std::string service() { return std::string(applicationIdentifier) + ".access"; }

std::string unansweredReason(std::chrono::milliseconds limit) {
    using namespace std::chrono;
    const auto seconds = std::max<long long>(1, duration_cast<std::chrono::seconds>(limit + 999ms).count());
    const std::string span = seconds >= 60 ? std::to_string((seconds + 59) / 60) + " min" : std::to_string(seconds) + " s";
    return "o chaveiro não respondeu em " + span + " (o pedido de desbloqueio ficou sem resposta)";
}

namespace {

// Starts `job` and returns at once. `done` gets `take(job)` when the keychain answers, or
// `timedOut()` once `limit` has passed without an answer, whichever comes first, on a later turn of
// the event loop of `context`'s thread, and never once `context` is gone.
template <class Answer>
void askLater(QKeychain::Job* job, std::chrono::milliseconds limit, QObject& context,
              std::function<Answer(QKeychain::Job&)> take, std::function<Answer()> timedOut,
              std::function<void(Answer)> done) {
    // The job outlives an ask given up on: deleting it under a keychain call still waiting for its
    // prompt would leave the keychain library a dangling job to answer. It deletes itself once the
    // keychain answers.
    job->setAutoDelete(true);
    auto answered = std::make_shared<bool>(false);
    auto deliver = [answered, done = std::move(done)](Answer answer) {
        if (*answered) return;
        *answered = true;
        done(std::move(answer));
    };
    QPointer<QObject> receiver(&context);
    QObject::connect(job, &QKeychain::Job::finished, &context, [deliver, receiver, take](QKeychain::Job* finished) {
        // Taken now (the job goes once it has reported) and handed over on a later turn of the
        // loop, so that `done` never runs inside the call that asked, also when the keychain
        // reports at once.
        QMetaObject::invokeMethod(
            receiver.data(), [deliver, answer = take(*finished)]() mutable { deliver(std::move(answer)); },
            Qt::QueuedConnection);
    });
    QTimer::singleShot(limit, &context, [deliver, timedOut] { deliver(timedOut()); });
    job->start();
}

SavedAccessError unansweredError(const char* prefix, std::chrono::milliseconds limit) {
    const std::string reason = unansweredReason(limit);
    return SavedAccessError(prefix + reason + ".", SavedAccessError::otherCode, reason);
}

SavedAccessError refusalOf(const char* prefix, const QKeychain::Job& job) {
    const std::string reason = reasonFor(job);
    return SavedAccessError(prefix + reason + ".", job.error(), reason, job.errorString().toStdString());
}

}  // namespace

void readLater(const std::string& service, const std::string& account, std::chrono::milliseconds limit, QObject& context,
               std::function<void(ReadAnswer)> done) {
    auto* job = new QKeychain::ReadPasswordJob(QString::fromStdString(service));
    job->setKey(QString::fromStdString(account));
    askLater<ReadAnswer>(
        job, limit, context,
        [](QKeychain::Job& finished) {
            ReadAnswer answer;
            const auto error = finished.error();
            if (error == QKeychain::NoError) {
                answer.data = static_cast<QKeychain::ReadPasswordJob&>(finished).binaryData().toStdString();
            } else if (error == QKeychain::AccessDenied || error == QKeychain::AccessDeniedByUser) {
                answer.failure = refusalOf(readFailedText, finished);
            }
            return answer;
        },
        [limit] { return ReadAnswer{std::nullopt, unansweredError(readFailedText, limit)}; }, std::move(done));
}

void saveLater(const std::string& service, const std::string& account, const std::string& data, DataForm form,
               std::chrono::milliseconds limit, QObject& context, std::function<void(std::optional<SavedAccessError>)> done) {
    auto* job = new QKeychain::WritePasswordJob(QString::fromStdString(service));
    job->setKey(QString::fromStdString(account));
    if (form == DataForm::text) job->setTextData(QString::fromStdString(data));
    else job->setBinaryData(QByteArray(data.data(), static_cast<qsizetype>(data.size())));
    askLater<std::optional<SavedAccessError>>(
        job, limit, context,
        [](QKeychain::Job& finished) -> std::optional<SavedAccessError> {
            if (finished.error() == QKeychain::NoError) return std::nullopt;
            return refusalOf(saveFailedText, finished);
        },
        [limit] { return std::optional<SavedAccessError>(unansweredError(saveFailedText, limit)); }, std::move(done));
}

std::optional<nlohmann::json> parsed(const std::string& data) {
    auto json = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

void save(const nlohmann::json& value, const std::string& name) {
    // Encoding first: a value that cannot be encoded never touches the keychain.
    const std::string data = value.dump();

    QKeychain::WritePasswordJob job(QString::fromStdString(service()));
    job.setKey(QString::fromStdString(name));
    job.setBinaryData(QByteArray(data.data(), static_cast<qsizetype>(data.size())));
    if (!runToCompletion(job)) unanswered(saveFailedText);
    if (job.error() != QKeychain::NoError) refused(saveFailedText, job);
}

void remove(const std::string& name) { removeItem(service(), name); }

void removeItem(const std::string& service, const std::string& account) {
    QKeychain::DeletePasswordJob job(QString::fromStdString(service));
    job.setKey(QString::fromStdString(account));
    if (!runToCompletion(job)) unanswered(removeFailedText);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) refused(removeFailedText, job);
}

std::optional<nlohmann::json> read(const std::string& name) {
    QKeychain::ReadPasswordJob job(QString::fromStdString(service()));
    job.setKey(QString::fromStdString(name));
    if (!runToCompletion(job) || job.error() != QKeychain::NoError) return std::nullopt;

    const QByteArray data = job.binaryData();
    auto json = nlohmann::json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

void saveText(const std::string& service, const std::string& account, const std::string& text) {
    QKeychain::WritePasswordJob job(QString::fromStdString(service));
    job.setKey(QString::fromStdString(account));
    job.setTextData(QString::fromStdString(text));
    if (!runToCompletion(job)) unanswered(saveFailedText);
    if (job.error() != QKeychain::NoError) refused(saveFailedText, job);
}

std::optional<std::string> readText(const std::string& service, const std::string& account) {
    QKeychain::ReadPasswordJob job(QString::fromStdString(service));
    job.setKey(QString::fromStdString(account));
    if (!runToCompletion(job) || job.error() != QKeychain::NoError) return std::nullopt;

    const QByteArray data = job.binaryData();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(data);
    if (decoder.hasError()) return std::nullopt;
    return decoded.toStdString();
}

}  // namespace veltrano::SavedAccess
