#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/Invitation.h"
#include "protocol/LoginInfo.h"

class QUrl;

namespace veltrano::PasswordLogin {

// PBKDF2 iterations: deliberately slow, so a captured record cannot be brute-forced cheaply.
inline constexpr std::uint32_t rounds = 600000;

inline constexpr std::size_t saltBytes = 32;
inline constexpr std::size_t keyBytes = 32;
inline constexpr std::size_t longestPassword = 1024;  // UTF-8 bytes

// 32 fresh bytes from OpenSSL's CSPRNG in standard base64. Throws std::runtime_error if the
// generator fails: a predictable salt is worse than no salt.
std::string salt();

// The account's password key: PBKDF2-HMAC-SHA256 over the password, salted with
// "ROZU-password-v9:" + user name + the 32 salt bytes, `rounds` iterations, in standard base64.
// Throws NetworkFailure(invalidConfiguration) for a password outside 1...1024 UTF-8 bytes or a salt
// that is not strict base64 of 32 bytes.
//
// Takes a noticeable fraction of a second and blocks: never call it on the central's thread or on a
// thread that serves the user interface. `deriveInBackground` runs it on a thread of its own.
std::string derive(const std::string& password, const std::string& user, const std::string& salt);
std::future<std::string> deriveInBackground(std::string password, std::string user, std::string salt);

// Reads the record from a login-info service (host and the login-info port itself). The connection
// runs on a thread of its own, "tolv.login.info", and ends within 8 s. The future throws
// NetworkFailure(rejected, ...) when the peer ends, sends nothing or sends over 8191 bytes without a
// record ("Esta central não oferece login por senha. Atualize o Servidor 0.7."), and
// NetworkFailure(rejected, <a Portuguese network text>) when the connection fails or times out.
std::future<Info> localInfo(std::string host, std::uint16_t port);

inline constexpr std::size_t longestUser = 128;  // UTF-8 bytes, after trimming

inline constexpr const char* relayWithoutLoginText =
    "Central indisponível ou ponte sem suporte ao login. Atualize e ative o Servidor 0.7.";

// Reads the record from the relay's "info" path (`address` is the relay's HTTP(S) base address),
// on the calling thread's own event loop, within 10 s. Throws NetworkFailure(rejected,
// relayWithoutLoginText) for an answer other than HTTP 200 or a body over 8191 bytes, the record's
// decoding error, and NetworkFailure(rejected, <a Portuguese network text>) when the request fails.
Info relayInfo(const QUrl& address);

// A password-login invitation, on a thread of its own: the trimmed user name (1...128 UTF-8 bytes),
// the login-info record read from `host` at `port` + 2 (so `port` must be 1...65533), and the key
// derived from the password and the record's salt. The invitation carries `host` unchanged, the
// record's port, the trimmed user, the key and passwordLogin true. The future throws
// NetworkFailure(invalidConfiguration) for the user name or the port before anything is contacted,
// localInfo's failures, and derive's refusals (an empty password only after the record arrived).
// With `internet`, `host` is the relay's address as typed ("https://" is put in front when it has no
// "://") and `port` its port (443 keeps the address's own): relayURL's refusals come first, then the
// record is read from the relay's "info" path, and the invitation carries the relay's host, the
// record's port and a RelayInvitation with the relay's address, an empty token and passwordLogin.
std::future<Invitation> invitation(std::string user, std::string password, std::string host, std::uint16_t port,
                                   bool internet);

}  // namespace veltrano::PasswordLogin
