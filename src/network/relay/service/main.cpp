// veltrano-relay: the internet relay service an administrator runs on a public host.
//
//   veltrano-relay --listen ADDRESS:PORT --token-file FILE [--certificate FILE --key FILE]
//
// Prints "ready PORT" once it listens (port 0 picks a free one), then one line per pairing and per
// refusal; stops cleanly on SIGTERM or SIGINT. The host token is read from a file so that it never
// shows in the process list.

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <system_error>
#include <unistd.h>

#include "protocol/AtomicFile.h"
#include "protocol/TerminationSignal.h"
#include "relay/RelayService.h"

namespace {

[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "veltrano-relay: " << problem << "\n"
              << "uso: veltrano-relay --listen ENDERECO:PORTA --token-file ARQUIVO [--certificate ARQUIVO --key ARQUIVO]\n";
    std::exit(2);
}

// Every file is read as the application reads its files: a FIFO or a device in its place is refused
// at once instead of being waited on, and one that goes on past its limit is refused rather than read
// without end. `what` names it in the refusal ("o token").
QByteArray readBounded(const QString& path, const std::string& what, std::size_t limit, const std::string& limitText) {
    try {
        return QByteArray::fromStdString(veltrano::readFile(QFile::encodeName(path).toStdString(), limit));
    } catch (const std::system_error& failure) {
        if (failure.code() == std::errc::file_too_large) usage(what + " passa de " + limitText + ": " + path.toStdString());
        if (failure.code() == std::errc::invalid_argument) usage(what + " não está num arquivo comum: " + path.toStdString());
        usage("não foi possível ler " + what + " " + path.toStdString());
    }
}

// A token is a line of text.
constexpr std::size_t largestTokenFile = 4096;  // bytes
// A certificate chain or a key in PEM takes a few kilobytes.
constexpr std::size_t largestPemFile = 1024 * 1024;  // bytes

QByteArray readToken(const QString& path) {
    QByteArray bytes = readBounded(path, "o token", largestTokenFile, "4 KiB");
    // Whoever can read the token can register as the central.
    if (QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther))
        std::cerr << "veltrano-relay: aviso: outros usuários podem ler o token em " << path.toStdString()
                  << " (use chmod 600)" << std::endl;
    return bytes;
}

void logLine(const std::string& line) {
    const auto stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    std::cout << stamp << ' ' << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    QString listen, tokenFile, certificateFile, keyFile;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& name = arguments[i];
        if (i + 1 >= arguments.size()) usage("falta o valor de " + name.toStdString());
        const QString value = arguments[++i];
        if (name == QLatin1String("--listen")) listen = value;
        else if (name == QLatin1String("--token-file")) tokenFile = value;
        else if (name == QLatin1String("--certificate")) certificateFile = value;
        else if (name == QLatin1String("--key")) keyFile = value;
        else usage("opção desconhecida " + name.toStdString());
    }
    if (listen.isEmpty() || tokenFile.isEmpty()) usage("--listen e --token-file são obrigatórios");
    if (certificateFile.isEmpty() != keyFile.isEmpty()) usage("--certificate e --key vão juntos");

    veltrano::RelayService::Options options;
    const auto colon = listen.lastIndexOf(u':');
    bool portOk = false;
    const uint port = colon < 0 ? 0 : listen.mid(colon + 1).toUInt(&portOk);
    QString host = colon < 0 ? QString() : listen.left(colon);
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    if (!portOk || port > 65535 || !options.address.setAddress(host)) usage("endereço inválido em --listen: " + listen.toStdString());
    options.port = static_cast<quint16>(port);
    options.hostToken = readToken(tokenFile).trimmed().toStdString();

    if (!certificateFile.isEmpty()) {
        const auto chain = QSslCertificate::fromData(readBounded(certificateFile, "o certificado", largestPemFile, "1 MiB"), QSsl::Pem);
        if (chain.isEmpty()) usage("certificado inválido em " + certificateFile.toStdString());
        const QByteArray keyBytes = readBounded(keyFile, "a chave", largestPemFile, "1 MiB");
        QSslKey key(keyBytes, QSsl::Ec, QSsl::Pem);
        if (key.isNull()) key = QSslKey(keyBytes, QSsl::Rsa, QSsl::Pem);
        if (key.isNull()) usage("chave inválida em " + keyFile.toStdString());
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(key);
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        options.tls = tls;
    }

    veltrano::RelayService service(options, logLine);
    std::string error;
    if (!service.listen(error)) {
        std::cerr << "veltrano-relay: " << error << std::endl;
        return 1;
    }
    const bool stoppable = veltrano::onTerminationSignal([&] {
        logLine("Encerrando.");
        service.shutdown();
        // Give the close frames a moment to leave before the process goes.
        QTimer::singleShot(200, &application, &QCoreApplication::quit);
    });
    if (!stoppable) {
        std::cerr << "veltrano-relay: socketpair falhou" << std::endl;
        return 1;
    }
    std::cout << "ready " << service.port() << std::endl;
    return application.exec();
}
