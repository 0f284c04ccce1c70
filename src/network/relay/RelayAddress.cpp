/*
 * Turns a user-typed relay address into a checked WebSocket base URL, builds endpoint URLs from
 * it, and derives the join token from the host token. An address is parsed by QUrl but also cut up
 * as raw text, and the two views are checked together before a fresh URL is assembled from the
 * accepted parts. No state is kept between calls apart from one compiled pattern.
 */
#include "relay/RelayAddress.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <QRegularExpression>

#include "protocol/VeltranoError.h"

namespace veltrano {

namespace {

[[noreturn]] void badShape() { throw NetworkFailure(VeltranoError::rejected, relayAddressText); }
[[noreturn]] void notSecure() { throw NetworkFailure(VeltranoError::rejected, relaySecureText); }

// The scheme exactly as typed (RFC 3986: a letter, then letters, digits, "+", "-" or "."), or empty.
QString rawScheme(const QString& text) {
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*):"));
    const auto match = scheme.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

// The authority exactly as typed: between "//" and the first "/", "?" or "#".
QString rawAuthority(const QString& text) {
    const auto start = text.indexOf(QStringLiteral("//"));
    if (start < 0) return {};
    const auto from = start + 2;
    auto end = text.size();
    for (QChar stop : {u'/', u'?', u'#'}) {
        const auto at = text.indexOf(stop, from);
        if (at >= 0 && at < end) end = at;
    }
    return text.mid(from, end - from);
}

// The host of a raw authority without its port, brackets of an IPv6 literal kept.
QString rawHost(const QString& authority) {
    // An IPv6 literal has colons of its own, so the closing bracket ends the host: "[::1]:8080"
    // gives "[::1]".
    if (authority.startsWith(u'[')) {
        const auto close = authority.indexOf(u']');
        return close < 0 ? authority : authority.left(close + 1);
    }
    const auto colon = authority.lastIndexOf(u':');
    return colon < 0 ? authority : authority.left(colon);
}

}  // namespace

QUrl relayURL(std::string_view address) {
    // Trimmed first, since strict parsing would refuse the blanks around a pasted address.
    const QString text = QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())).trimmed();
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) badShape();
    if (url.host().isEmpty()) badShape();
    const QString authority = rawAuthority(text);
    // Present but empty counts as present: "https://@ponte" carries (empty) credentials.
    if (authority.contains(u'@') || !url.userInfo().isEmpty()) badShape();
    if (url.hasQuery() || url.hasFragment()) badShape();
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.isEmpty() && path != QLatin1String("/")) badShape();

    QString scheme = rawScheme(text);
    if (scheme == QLatin1String("https")) scheme = QStringLiteral("wss");
    if (scheme == QLatin1String("ws")) {
        const QString host = rawHost(authority);
        if (host != QLatin1String("127.0.0.1") && host != QLatin1String("[::1]")) notSecure();
    } else if (scheme != QLatin1String("wss")) {
        notSecure();
    }

    QUrl base;
    base.setScheme(scheme);
    base.setHost(url.host());
    // Without a typed port this passes -1, which leaves the port unset.
    base.setPort(url.port());
    base.setPath(path);
    if (!base.isValid()) notSecure();
    return base;
}

QUrl relayPath(const QUrl& base, const QString& path) {
    QUrl url = base;
    QString prefix = base.path();
    // A base path of "" or "/" gives the same result, "/host" for "host".
    if (!prefix.endsWith(u'/')) prefix += u'/';
    url.setPath(prefix + path);
    return url;
}

std::string relayJoinToken(std::string_view hostToken) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    static const unsigned char noKey = 0;
    // An empty view may hold a null pointer, which OpenSSL can take as no key given; a real byte
    // with length 0 stands for the empty key.
    const void* key = hostToken.empty() ? static_cast<const void*>(&noKey) : hostToken.data();
    if (!HMAC(EVP_sha256(), key, static_cast<int>(hostToken.size()),
              reinterpret_cast<const unsigned char*>(joinTokenLabel.data()), joinTokenLabel.size(), digest, &length)) {
        // Only an allocation failure inside OpenSSL gets here; there is no token without it.
        throw std::bad_alloc();
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xa7 becomes "a7", so 32 bytes fill the 64 reserved
        // characters.
        token += digits[digest[i] >> 4];
        token += digits[digest[i] & 0x0f];
    }
    return token;
}

}  // namespace veltrano
