/*
 * Stores and reads the relay key through SavedAccess, rethrowing a refused save with operator text
 * and its original code.
 */
#include "app/RelayCredentials.h"

#include <QStringDecoder>

#include "client/SavedAccess.h"

namespace veltrano::RelayCredentials {

std::string refusedText(const SavedAccessError& refusal) {
    return "Não foi possível guardar a chave administrativa no chaveiro do sistema: " + refusal.reason + ".";
}

void save(const std::string& key, const std::string& accountName) {
    try {
        SavedAccess::saveText(service, accountName, key);
    } catch (const SavedAccessError& refusal) {
        throw RelayCredentialsError(refusedText(refusal), refusal.code);
    }
}

std::optional<std::string> keyOf(const std::optional<std::string>& data) {
    if (!data) return std::nullopt;
    // Stateless makes a sequence cut off at the end an error: data ending in a lone 0xC3 gives
    // nothing.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Naming QString here makes the lazy decode run now, so hasError() below sees its result.
    const QString decoded = decoder.decode(QByteArray::fromStdString(*data));
    if (decoder.hasError()) return std::nullopt;
    return decoded.toStdString();
}

std::optional<std::string> read(const std::string& accountName) { return SavedAccess::readText(service, accountName); }

}  // namespace veltrano::RelayCredentials
