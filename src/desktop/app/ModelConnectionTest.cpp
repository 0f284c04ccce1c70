// The connection test: does the central at the typed address accept the invitation, without
// joining it.
#include "app/VeltranoModel.h"
#include "client/ConnectionCheck.h"
#include "client/ServerAddress.h"
#include "protocol/VeltranoError.h"

namespace veltrano {

namespace {

constexpr const char* checkingText = "Verificando endereço, conexão criptografada e convite…";

}  // namespace

// The typed address is checked first, then a worker tries the invitation against it and one of two
// callbacks reports the outcome. checkingConnection_ admits one test at a time.
void VeltranoModel::testConnection() {
    if (role_ == AppRole::server || !invitation_ || checkingConnection_) return;
    std::optional<ServerAddress> address;
    try {
        // Built before the busy flag is raised, so a refused address has nothing to undo.
        address.emplace(host_, connectionPort_);
    } catch (const std::exception& failure) {
        setNetworkStatus(failure.what());
        return;
    }
    // The typed host and port go into a copy; the stored invitation keeps its own.
    Invitation tested = *invitation_;
    tested.host = address->host;
    tested.port = address->port;

    setCheckingConnection(true);
    setNetworkStatus(checkingText);
    if (!connectionCheck_) connectionCheck_ = std::make_unique<SerialWorker>("veltrano.check");

    const std::string where = tested.host + ":" + std::to_string(tested.port);
    auto passed = onOwnerThread<ConnectionCheck>(this, [where](VeltranoModel& model, ConnectionCheck check) {
        model.setNetworkStatus("Central " + check.serverName + " acessível. Convite aceito. Verificação em " +
                               std::to_string(check.elapsedMilliseconds) + " ms; microfone fechado.");
        model.diagnostics_.record("Teste de conexão OK: " + where);
        // Both callbacks must clear the flag, otherwise the guard at the top would refuse every
        // later test.
        model.setCheckingConnection(false);
    });
    auto failed = onOwnerThread<std::exception_ptr>(this, [](VeltranoModel& model, std::exception_ptr failure) {
        model.setNetworkStatus("Não foi possível validar a central: " + describe(failure) +
                               " Confira o convite, a conexão à internet e se a central está ligada.");
        model.diagnostics_.record("Teste de conexão falhou: " + renderError(failure));
        model.setCheckingConnection(false);
    });
    // The task captures the invitation and a stop token by value, so it reads no model member, and
    // a stop requested through checkStop_ is visible to a check already running.
    connectionCheck_->post([tested, stop = checkStop_.get_token(), passed, failed] {
        try {
            passed(checkConnection(tested, stop));
        } catch (...) {
            failed(std::current_exception());
        }
    });
}

}  // namespace veltrano
