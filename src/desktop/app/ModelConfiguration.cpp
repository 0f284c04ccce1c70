// Changing the central's configuration from the administration pages: the editor's result, a file,
// one account, a password. Every change is validated, remembered for the next launch, published,
// and handed to a running central without disconnecting the crew.

#include "app/VeltranoModel.h"

#include "client/PasswordLogin.h"
#include "protocol/TextRules.h"
#include "protocol/VeltranoError.h"
#include "protocol/SystemErrorText.h"

namespace veltrano {

namespace {

// The name is trimmed only to decide whether it is blank: an absent or all-space name gives
// "Central salva.", while a name with outer spaces is shown exactly as typed.
std::string savedText(const CentralConfiguration& configuration) {
    const std::string name = configuration.name ? trimmed(*configuration.name) : std::string();
    return (name.empty() ? std::string("Central") : *configuration.name) + " salva. Pode iniciar e exportar os convites.";
}

// The pointer aims into the configuration passed in, so it is good only until that configuration
// or its account list changes. The first match wins, and nullptr means no such account.
const Account* accountNamed(const CentralConfiguration& configuration, const std::string& user) {
    for (const Account& account : configuration.accounts)
        if (account.id == user) return &account;
    return nullptr;
}

}  // namespace

// What a configuration that passed brings to the invitation page.
void VeltranoModel::adopt(const CentralConfiguration& configuration) {
    setConfiguration(configuration);
    setInvitationPort(std::to_string(configuration.port));
    // front() on an empty list is undefined behaviour, so a configuration without accounts clears
    // the invitation user instead.
    setInvitationUser(configuration.accounts.empty() ? std::string() : configuration.accounts.front().id);
}

// A stopped central asks for a file, and the configuration is published only after validating,
// saving and remembering have succeeded. A running central needs no file: the change is
// remembered, published and passed to applyLive. On failure both paths return before
// setEditing(false), so the typed changes stay in the editor.
void VeltranoModel::acceptConfiguration(CentralConfiguration configuration) {
    if (role_ == AppRole::client) return;
    if (!centralRunning_) {
        // A missing saveFile callback counts as a cancelled dialog.
        const auto destination = saveFile ? saveFile(configurationFileName, FileKind::central) : std::nullopt;
        if (!destination) return;  // the editor stays open
        try {
            // Validation comes before the save, so a rejected configuration is never written to
            // the chosen file.
            configuration.validate();
            save(configuration, *destination);
            rememberCentral(configuration);
        } catch (const std::exception& failure) {
            setCentralStatus(describe(failure));
            return;
        }
        adopt(configuration);
        setCentralStatus(savedText(configuration));
        setEditing(false);
        return;
    }

    try {
        configuration.validate();
        rememberCentral(configuration);
    } catch (const std::exception& failure) {
        setCentralStatus(describe(failure));
        return;
    }
    setConfiguration(configuration);
    setEditing(false);
    // Only queued here: the editor has already closed when the outcome arrives, and a failure then
    // shows as status text while the remembered configuration stays.
    applyLive(configuration);
}

void VeltranoModel::loadConfiguration() {
    if (role_ == AppRole::client) return;
    const auto source = chooseFile ? chooseFile(FileKind::central) : std::nullopt;
    if (!source) return;
    // The file may be anyone's and up to 16 MiB: it is read, parsed and validated on a worker of
    // its own, so neither the window nor the application's end waits for it. Only the newest load
    // counts, and none that a configuration set meanwhile has overtaken.
    const QUuid load = configurationLoad_.renew();
    // configurationObserver reads this flag to know whether a newer configuration must also end
    // the wait for the file.
    configurationReading_ = true;
    auto loaded = onOwnerThread<LoadedConfiguration>(
        this, [load](VeltranoModel& model, LoadedConfiguration result) { model.configurationLoaded(load, std::move(result)); });
    // The task works on copies of the path and the reader and touches no model member. Its result
    // returns through loaded, which carries the load's identifier so that a stale answer can be
    // recognised.
    configurationReads().post([path = *source, read = configurationReader, loaded] {
        try {
            CentralConfiguration configuration = read(path);
            configuration.validate();
            loaded(std::move(configuration));
        } catch (const std::system_error& failure) {
            // std::system_error derives from std::exception, so its handler must stand first or
            // the general one would take it and the system's reason would not be worded here.
            loaded("Não foi possível ler o arquivo: " + systemErrorText(failure.code()) + ".");
        } catch (const std::exception& failure) {
            loaded(describe(failure));
        }
    });
}

void VeltranoModel::configurationLoaded(const QUuid& load, LoadedConfiguration result) {
    // A stale result leaves configurationReading_ alone. If load B follows load A, A's answer
    // stops here and the flag stays true until B answers.
    if (!configurationLoad_.isCurrent(load)) return;
    // Before the adoption, whose observer would otherwise start a waiting central ahead of the status.
    configurationReading_ = false;
    if (!result) {
        setCentralStatus(result.error());
    } else {
        try {
            // Remembering may throw, so it precedes adopt: a failure then leaves the published
            // configuration as it was.
            rememberCentral(*result);
            adopt(*result);
            setCentralStatus("Configuração carregada: " + std::to_string(result->accounts.size()) + " usuários.");
        } catch (const std::exception& failure) {
            setCentralStatus(describe(failure));
        }
    }
    // Reached after success and failure alike, so a start that waited for the file goes ahead even
    // when the load failed.
    configurationReadEnded();
}

// A configuration set by any other road is newer than a file still being read.
void VeltranoModel::configurationObserver() {
    configurationLoad_.renew();
    // The renewed identifier makes configurationLoaded return early for the pending file, so the
    // wait has to end here or a waiting start would be left hanging.
    if (configurationReading_) configurationReadEnded();
}

void VeltranoModel::configurationReadEnded() {
    configurationReading_ = false;
    if (!startAfterRead_) return;
    // Cleared before the call, so one request gives one start even if startCentral leads back
    // here.
    startAfterRead_ = false;
    startCentral();
}

SerialWorker& VeltranoModel::configurationReads() {
    if (!configurationReads_) configurationReads_ = std::make_unique<SerialWorker>("veltrano.load");
    return *configurationReads_;
}

void VeltranoModel::applyLive(const CentralConfiguration& configuration) {
    if (!centralRunning_ || !central_) return;
    auto applied = onOwnerThread<std::exception_ptr>(this, [](VeltranoModel& model, std::exception_ptr failure) {
        model.setCentralStatus(failure ? "Não foi possível aplicar ao vivo: " + describe(failure)
                                       : "Alterações aplicadas ao vivo, sem desconectar a equipe.");
    });
    // The task holds its own copies of central_ and the configuration, so later changes to the
    // model's members do not alter what it applies.
    centralWork().post([central = central_, configuration, applied] {
        std::exception_ptr failure;
        try {
            central->reconfigure(configuration);
        } catch (...) {
            // The exception is carried back as a pointer because it is thrown inside the worker's
            // task; null means success and selects the message.
            failure = std::current_exception();
        }
        applied(failure);
    });
}

// The edit is made on a copy, which replaces the published configuration only after it validates
// and is remembered. An unknown user changes nothing and shows no status.
void VeltranoModel::changeUser(const std::string& user, const std::function<void(Account&)>& edit) {
    if (role_ == AppRole::client || centralBusy_ || !configuration_) return;
    CentralConfiguration changed = *configuration_;
    auto found = std::find_if(changed.accounts.begin(), changed.accounts.end(),
                              [&](const Account& account) { return account.id == user; });
    if (found == changed.accounts.end()) return;
    edit(*found);
    try {
        changed.validate();
        rememberCentral(changed);
    } catch (const std::exception& failure) {
        setCentralStatus(describe(failure));
        return;
    }
    setConfiguration(changed);
    setCentralStatus("Cadastro salvo neste computador.");
    // With the central stopped this returns at once and the saved text stays; with it running, the
    // live result later replaces that text.
    applyLive(changed);
}

// The new key is derived on a worker and stored in a callback that checks the account again. Each
// exit, early or late, reports through done: null for success, otherwise the exception.
void VeltranoModel::setPassword(const std::string& user, const std::string& password, PasswordDone done) {
    const Account* account = configuration_ ? accountNamed(*configuration_, user) : nullptr;
    // The upper limit counts bytes, not characters: in UTF-8 "ação" has 4 characters but size()
    // gives 6.
    if (role_ == AppRole::client || centralBusy_ || !account || characterCount(password) < shortestPassword ||
        password.size() > PasswordLogin::longestPassword) {
        done(std::make_exception_ptr(NetworkFailure(VeltranoError::rejected, passwordRefusedText)));
        return;
    }
    // A copy, because account points into configuration_, which may be replaced before the
    // callback runs.
    const Account kept = *account;
    // One salt serves the whole configuration, so an existing one is reused; a new one would no
    // longer match the keys already derived for other accounts.
    const std::string salt = configuration_->passwordSalt ? *configuration_->passwordSalt : PasswordLogin::salt();

    auto derived = onOwnerThread<std::string, std::exception_ptr>(
        this, [user, kept, salt, done](VeltranoModel& model, std::string key, std::exception_ptr failure) {
            if (failure) {
                done(failure);
                return;
            }
            // The account may have gone, or had its key renewed, while the key was derived.
            const Account* current = model.configuration_ ? accountNamed(*model.configuration_, user) : nullptr;
            if (model.centralBusy_ || !current || current->key != kept.key) {
                done(std::make_exception_ptr(NetworkFailure(VeltranoError::invalidConfiguration)));
                return;
            }
            // Starting from the present configuration, not the one seen at the request, keeps
            // edits made to other accounts during the derivation.
            CentralConfiguration changed = *model.configuration_;
            for (Account& account : changed.accounts)
                if (account.id == user) {
                    // Only passwordKey changes. Invitations carry account.key, which is untouched,
                    // so those already handed out still match.
                    account.passwordKey = key;
                    break;
                }
            changed.passwordSalt = salt;
            try {
                changed.validate();
                model.rememberCentral(changed);
            } catch (...) {
                done(std::current_exception());
                return;
            }
            model.setConfiguration(changed);
            model.setCentralStatus("Senha de " + user + " definida. O convite existente continua válido.");
            model.applyLive(changed);
            done(nullptr);
        });
    if (!derivations_) derivations_ = std::make_unique<SerialWorker>("veltrano.derive");
    derivations_->post([password, user, salt, derived] {
        try {
            derived(PasswordLogin::derive(password, user, salt), nullptr);
        } catch (...) {
            // The empty key is never stored, since the callback looks at the failure first.
            derived({}, std::current_exception());
        }
    });
}

}  // namespace veltrano
