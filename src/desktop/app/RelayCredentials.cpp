#include "app/RelayCredentials.h"

#include "client/SavedAccess.h"

namespace veltrano::RelayCredentials {

void save(const std::string& key, const std::string& accountName) {
    try {
        SavedAccess::saveText(service, accountName, key);
    } catch (const SavedAccessError& refusal) {
        throw RelayCredentialsError(
            "Não foi possível guardar a chave administrativa no chaveiro do sistema: " + refusal.reason + ".",
            refusal.code);
    }
}

std::optional<std::string> read(const std::string& accountName) { return SavedAccess::readText(service, accountName); }

}  // namespace veltrano::RelayCredentials
