// Tally in the model: one reader of the configured mixer while the local central runs, its maps
// handed to that central and published with its status texts for the tally page, and the mixer
// settings the tally page stores.

#include "app/VeltranoModel.h"

namespace veltrano {

void VeltranoModel::stopTally() {
    tallyGeneration_.renew();  // what the old reader still has on its way to the main thread is dropped
    if (tallyReader_) {
        // Stopped off the main thread: a mixer flooding the reader must never freeze the window.
        // The participants' lights go off after the reader's last map (a new reader then starts
        // from dark).
        tallyOutbox_->retire(std::move(tallyReader_), std::move(tallyCentral_));
        tallyReader_.reset();
        tallyCentral_.reset();
    }
    setTallyStates({});
    setTallyStatus(configuration_ && configuration_->tally ? tallyWaitingText : tallyOffText);
}

void VeltranoModel::restartTally() {
    stopTally();
    if (!centralRunning_ || !central_) return;
    if (!configuration_ || !configuration_->tally) return;
    const TallySettings settings = *configuration_->tally;

    if (!tallyOutbox_) tallyOutbox_ = std::make_unique<TallyOutbox>();
    // The central is handed every map whatever the generation: only what the tally page shows is
    // tied to this start.
    auto publish = onOwnerThreadIfCurrent<TallyMap>(
        this, &VeltranoModel::tallyGeneration_, [](VeltranoModel& model, TallyMap states) { model.setTallyStates(std::move(states)); });
    auto show = onOwnerThreadIfCurrent<std::string>(
        this, &VeltranoModel::tallyGeneration_, [](VeltranoModel& model, std::string text) { model.setTallyStatus(std::move(text)); });
    auto changed = [outbox = tallyOutbox_.get(), central = central_, publish](const TallyMap& states) {
        outbox->send(central, states);
        publish(states);
    };
    tallyReader_ = std::make_shared<TallyReader>(settings, std::move(changed), std::move(show));
    tallyCentral_ = central_;
    setTallyStatus(std::string("Conectando ao ") + title(settings.kind) + "…");
    tallyOutbox_->start(tallyReader_);
}

void VeltranoModel::setTally(std::optional<TallySettings> settings) {
    if (role_ == AppRole::client) return;
    if (!configuration_) return;
    CentralConfiguration changed = *configuration_;
    changed.tally = std::move(settings);
    try {
        changed.validate();
    } catch (const std::exception&) {
        setTallyStatus(tallyRefusedText);
        return;
    }
    try {
        rememberCentral(changed);
    } catch (const std::exception& failure) {
        // Not the address's fault: the operator must see why nothing was stored.
        setTallyStatus(describe(failure));
        return;
    }
    setConfiguration(changed);
    applyLive(changed);  // only while the central runs
    restartTally();
}

}  // namespace veltrano
