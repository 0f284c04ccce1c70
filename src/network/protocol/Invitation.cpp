/*
 * Carries an invitation as JSON, either inside a join link or in a file, and finds a local address
 * to put in one. Links and files meet in decodeInvitation(), so content that does not parse or
 * convert fails the same way from both. For a link, payload() first checks the URL and undoes the
 * base64url. The address search is split in two: localNetworkAddress() asks the system, and
 * chooseLocalNetworkAddress() decides from a plain list.
 */
#include "protocol/Invitation.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>

#include "protocol/AtomicFile.h"
#include "protocol/JsonFields.h"
#include "protocol/JsonText.h"
#include "protocol/VeltranoError.h"

namespace veltrano {

namespace {

// Must agree with `scheme`, `linkHost` and the item name "i" that payload() looks for; if one
// changes alone, the links made here are refused when read back.
constexpr const char* linkPrefix = "dedadururaze://join?i=";
constexpr const char* linkHost = "join";
constexpr qsizetype longestPayloadText = 8192;  // characters of the "i" value
constexpr std::size_t largestInvitationFile = 1024 * 1024;
constexpr const char* preferredInterface = "en0";

// Being noreturn lets decodeInvitation() end in its catch block without returning a value.
[[noreturn]] void refuseInvitation() { throw NetworkFailure(VeltranoError::invalidConfiguration); }

Invitation decodeInvitation(const std::string& text) {
    try {
        return parseJson(text).get<Invitation>();
    } catch (const nlohmann::json::exception&) {
        refuseInvitation();
    }
}

bool isPrivate(const std::string& address) {
    if (address.starts_with("10.") || address.starts_with("192.168.")) return true;
    if (!address.starts_with("172.")) return false;
    auto second = address.substr(4, address.find('.', 4) - 4);
    if (second.empty() || second.size() > 3 || second.find_first_not_of("0123456789") != std::string::npos) return false;
    int value = std::stoi(second);
    return value >= 16 && value <= 31;
}

}  // namespace

void to_json(nlohmann::json& j, const RelayInvitation& relay) {
    j = nlohmann::json::object();
    j["url"] = relay.url;
    json_fields::put(j, "passwordLogin", relay.passwordLogin);
    j["token"] = relay.token;
}

void from_json(const nlohmann::json& j, RelayInvitation& relay) {
    using namespace json_fields;
    relay.url = required<std::string>(j, "url");
    relay.passwordLogin = optional<bool>(j, "passwordLogin");
    relay.token = required<std::string>(j, "token");
}

void to_json(nlohmann::json& j, const Invitation& invitation) {
    j = nlohmann::json::object();
    j["host"] = invitation.host;
    j["port"] = invitation.port;
    j["user"] = invitation.user;
    j["key"] = invitation.key;
    json_fields::put(j, "passwordLogin", invitation.passwordLogin);
    json_fields::put(j, "relay", invitation.relay);
}

void from_json(const nlohmann::json& j, Invitation& invitation) {
    using namespace json_fields;
    invitation.host = required<std::string>(j, "host");
    invitation.port = required<std::uint16_t>(j, "port");
    invitation.user = required<std::string>(j, "user");
    invitation.key = required<std::string>(j, "key");
    invitation.passwordLogin = optional<bool>(j, "passwordLogin");
    invitation.relay = optional<RelayInvitation>(j, "relay");
}

std::string InvitationLink::url(const Invitation& invitation) {
    return linkPrefix + base64UrlEncode(nlohmann::json(invitation).dump());
}

Bytes InvitationLink::payload(std::string_view text) {
    // StrictMode makes Qt reject a malformed URL, where its default tolerant mode would try to
    // repair it.
    QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    if (!url.isValid()) refuseInvitation();
    if (url.scheme().toLower() != QLatin1String(scheme)) refuseInvitation();
    if (url.host().isEmpty() || url.host().toLower() != QLatin1String(linkHost)) refuseInvitation();
    if (!url.hasQuery()) refuseInvitation();

    // The first item named exactly "i" decides, even when it has no value and a later one has.
    std::optional<QString> value;
    // The query is split while still percent-encoded, so an encoded "&" or "=" inside a value does
    // not cut it; names and values are decoded afterwards, one by one.
    for (const auto& item : url.query(QUrl::FullyEncoded).split(u'&')) {
        auto equals = item.indexOf(u'=');
        auto name = QUrl::fromPercentEncoding(item.left(equals < 0 ? item.size() : equals).toUtf8());
        if (name != QLatin1String("i")) continue;
        if (equals < 0) refuseInvitation();
        value = QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
        break;
    }
    if (!value || value->size() > longestPayloadText) refuseInvitation();

    std::string standard = value->toStdString();
    for (auto& c : standard) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    // Restores the padding that links leave out: 22 characters get two "=", 23 get one, and 24 get
    // none because of the outer remainder.
    standard.append((4 - standard.size() % 4) % 4, '=');
    auto bytes = base64Decode(standard);
    if (!bytes) refuseInvitation();
    return *bytes;
}

Invitation InvitationLink::invitation(std::string_view url) {
    auto bytes = payload(url);
    return decodeInvitation(std::string(bytes.begin(), bytes.end()));
}

void saveInvitation(const Invitation& invitation, const std::filesystem::path& path) {
    writeFileAtomically(path, prettyJson(nlohmann::json(invitation)));
}

// The file is read before decodeInvitation() enters its try block, so a read error reaches the
// caller unchanged.
Invitation loadInvitation(const std::filesystem::path& path) { return decodeInvitation(readFile(path, largestInvitationFile)); }

std::optional<std::string> chooseLocalNetworkAddress(const std::vector<InterfaceAddress>& candidates) {
    const InterfaceAddress* first = nullptr;
    for (const auto& candidate : candidates) {
        if (!isPrivate(candidate.address)) continue;
        if (candidate.interface == preferredInterface) return candidate.address;
        if (!first) first = &candidate;
    }
    if (first) return first->address;
    return std::nullopt;
}

std::optional<std::string> localNetworkAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    // Frees the system's list on every way out; the candidates hold their own copies of the texts.
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);

    std::vector<InterfaceAddress> candidates;
    for (auto* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        // Both flags are masked and compared with IFF_UP alone, which demands that the interface
        // is up and is not loopback in one test.
        if ((entry->ifa_flags & (IFF_UP | IFF_LOOPBACK)) != IFF_UP) continue;
        char host[NI_MAXHOST];
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        candidates.push_back({entry->ifa_name ? entry->ifa_name : "", host});
    }
    return chooseLocalNetworkAddress(candidates);
}

}  // namespace veltrano
