#include "studio/ControlRequest.h"

#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <map>

namespace veltrano {

namespace {

ControlRequest outcome(ControlRequest::Kind kind, int code = 0) {
    ControlRequest request;
    request.kind = kind;
    request.code = code;
    return request;
}

ControlRequest refused(int code) { return outcome(ControlRequest::Kind::refused, code); }

// Until the request is complete: read on, unless the peer has finished sending.
ControlRequest unfinished(bool peerDone) {
    return outcome(peerDone ? ControlRequest::Kind::drop : ControlRequest::Kind::incomplete);
}

// Digits only: a sign, blanks inside or a hexadecimal form would let two readers of the same bytes
// disagree on where the body ends.
std::optional<std::size_t> contentLength(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    std::size_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c.unicode() - u'0');
        if (value > controlBodyLimit) return std::nullopt;
    }
    return value;
}

}  // namespace

bool equalInConstantTime(std::string_view a, std::string_view b) {
    unsigned difference = a.size() == b.size() ? 0 : 1;
    const std::size_t length = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        difference |= x ^ y;
    }
    return difference == 0;
}

ControlRequest ControlRequestReader::read(std::string_view chunk, bool peerDone) {
    if (headVerdict_) return *headVerdict_;
    buffer_.append(chunk);
    if (buffer_.size() > controlRequestLimit) return refused(413);

    if (!headEnd_) {
        const auto end = buffer_.find("\r\n\r\n", searched_);
        if (end == std::string::npos) {
            // The blank line may begin in the last three bytes and end in the next chunk.
            searched_ = buffer_.size() < 3 ? 0 : buffer_.size() - 3;
            return unfinished(peerDone);
        }
        headEnd_ = end;
        ControlRequest verdict = judgeHead();
        if (verdict.kind != ControlRequest::Kind::incomplete) {
            headVerdict_ = verdict;
            return verdict;
        }
    }
    return judgeBody(peerDone);
}

ControlRequest ControlRequestReader::judgeHead() {
    // Stateless so that invalid bytes are reported, and the initial byte order mark kept as text.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString head = utf8(QByteArrayView(buffer_.data(), static_cast<qsizetype>(*headEnd_)));
    if (utf8.hasError()) return outcome(ControlRequest::Kind::drop);

    const QStringList lines = head.split(QStringLiteral("\r\n"));
    std::map<QString, QString> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(u':');
        if (colon < 0) continue;
        // Lower-cased but not trimmed: "Origin " is a name of its own, which is then just unknown.
        QString name = lines[i].left(colon).toLower();
        if (!headers.emplace(std::move(name), lines[i].mid(colon + 1).trimmed()).second) return refused(400);
    }
    auto header = [&](const char* name) -> const QString* {
        auto found = headers.find(QString::fromLatin1(name));
        return found == headers.end() ? nullptr : &found->second;
    };

    const QString* authorization = header("authorization");
    const std::string expected = "Bearer " + std::string(token_);
    if (!authorization || !equalInConstantTime(authorization->toStdString(), expected)) return refused(401);
    // Browsers always send it, and a web page must never reach talk through the operator's browser.
    if (header("origin")) return refused(401);
    if (header("transfer-encoding")) return refused(400);
    const QString* lengthText = header("content-length");
    const auto length = contentLength(lengthText ? *lengthText : QStringLiteral("0"));
    if (!length) return refused(400);
    const QStringList requestLine = lines[0].split(u' ');
    if (requestLine.size() != 3) return refused(400);
    bodyLength_ = *length;
    method_ = requestLine[0].toStdString();
    path_ = requestLine[1].toStdString();
    return outcome(ControlRequest::Kind::incomplete);
}

ControlRequest ControlRequestReader::judgeBody(bool peerDone) {
    const std::string_view body = std::string_view(buffer_).substr(*headEnd_ + 4);
    if (body.size() < bodyLength_) return unfinished(peerDone);

    ControlRequest request = outcome(ControlRequest::Kind::command);
    if (method_ == "GET" && path_ == "/status") {
        request.command.action = "status";
    } else if (method_ == "POST" && path_ == "/control") {
        try {
            request.command = decodeControlCommand(body.substr(0, bodyLength_));
        } catch (const ControlCodingError&) {
            return refused(400);
        }
    } else {
        return refused(404);
    }
    return request;
}

ControlRequest readControlRequest(std::string_view buffer, bool peerDone, std::string_view token) {
    return ControlRequestReader(token).read(buffer, peerDone);
}

}  // namespace veltrano
