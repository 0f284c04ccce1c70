#pragma once

// Test support: the real veltrano-relay in a process of its own on 127.0.0.1, with a host token and,
// for WSS, a self-signed certificate that the test process trusts. Started with posix_spawn
// (ChildProcess.h), as every helper program is.

#include <gtest/gtest.h>

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network/ChildProcess.h"
#include "network/LoopbackCentral.h"

#include "Patience.h"

namespace veltrano::testing {

// A fresh self-signed EC certificate for 127.0.0.1 and localhost, and its key, in PEM.
inline void writeSelfSignedCertificate(const QString& certificatePath, const QString& keyPath) {
    ChildProcess openssl("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                     "-days", "2", "-subj", "/CN=localhost", "-addext",
                                     "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", keyPath.toStdString(),
                                     "-out", certificatePath.toStdString()});
    ASSERT_TRUE(openssl.started()) << openssl.error();
    ASSERT_TRUE(openssl.waitForExit(patience));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.output();
}

class RelayProcess {
public:
    // `secure`: WSS with a fresh self-signed certificate for 127.0.0.1, trusted by this process.
    explicit RelayProcess(bool secure, std::string hostToken = std::string("token-do-administrador-da-ponte-0001"))
        : secure_(secure), token_(std::move(hostToken)) {
        ensureApplication();  // Qt's TLS back end must not start before it
        QFile token(dir_.filePath("token"));
        token.open(QIODevice::WriteOnly);
        token.write(QByteArray::fromStdString(token_ + "\n"));
        token.close();
        if (secure_) makeCertificate();
    }

    ~RelayProcess() { terminate(); }

    // Starts the service (on `port`, 0 for a free one) and waits for its "ready" line.
    bool start(quint16 port = 0) {
        std::vector<std::string> arguments{"--listen", "127.0.0.1:" + std::to_string(port), "--token-file",
                                           dir_.filePath("token").toStdString()};
        if (secure_)
            arguments.insert(arguments.end(), {"--certificate", dir_.filePath("cert.pem").toStdString(), "--key",
                                               dir_.filePath("key.pem").toStdString()});
        output_ = dir_.filePath(QStringLiteral("output-%1.txt").arg(++runs_));
        ChildProcess::Options options;
        options.mergeErrors = false;
        options.outputFile = output_.toStdString();
        process_ = std::make_unique<ChildProcess>(RELAY_SERVICE, arguments, options);
        if (!process_->started()) return false;
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline && process_->running()) {
            const QString text = QString::fromUtf8(readOutput());
            if (text.startsWith(QLatin1String("ready "))) {
                port_ = static_cast<quint16>(text.mid(6, text.indexOf(u'\n') - 6).toUInt());
                return port_ != 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // SIGTERM and wait; the exit status, or -1 when it did not stop.
    int terminate() {
        if (!process_) return -1;
        if (!process_->running()) return process_->exitCode();
        process_->signal(SIGCONT);
        process_->signal(SIGTERM);
        if (!process_->waitForExit(patience)) {
            process_.reset();  // killed
            return -1;
        }
        return process_->exitedNormally() ? process_->exitCode() : -1;
    }

    void freeze() {
        if (process_) process_->signal(SIGSTOP);
    }

    std::string url() const {
        return (secure_ ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port_);
    }
    quint16 port() const { return port_; }
    const std::string& token() const { return token_; }

    // Everything the service printed in its current run.
    QByteArray readOutput() const {
        QFile file(output_);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    int linesContaining(const std::string& part) const {
        int count = 0;
        for (const auto& line : readOutput().split('\n'))
            if (line.contains(QByteArray::fromStdString(part))) ++count;
        return count;
    }

private:
    void makeCertificate() {
        writeSelfSignedCertificate(dir_.filePath("cert.pem"), dir_.filePath("key.pem"));
        QFile file(dir_.filePath("cert.pem"));
        file.open(QIODevice::ReadOnly);
        auto configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(QSslCertificate::fromData(file.readAll()));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

    bool secure_;
    std::string token_;
    QTemporaryDir dir_;
    std::unique_ptr<ChildProcess> process_;
    QString output_;
    int runs_ = 0;
    quint16 port_ = 0;
};

}  // namespace veltrano::testing
