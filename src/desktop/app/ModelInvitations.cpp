// Invitations handed out by the central's administrator: built from the configuration and the
// invitation form, saved as a file for one participant, or shown as a join link.

#include "app/VeltranoModel.h"

#include <QChar>
#include <QString>

#include <algorithm>

#include "client/ServerAddress.h"
#include "protocol/TextRules.h"
#include "protocol/VeltranoError.h"
#include "relay/RelayAddress.h"

namespace veltrano {

namespace {

// Marks are kept along with letters and numbers, so an accent stored as a separate combining
// scalar survives. Spaces, punctuation and symbols fall to the default.
bool keptInFileName(char32_t scalar) {
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::string VeltranoModel::invitationFileName(const std::string& user) {
    // One "-" per scalar that is not a letter, a mark or a digit: no separator, dot or control
    // character of a user name reaches the file system.
    std::u32string kept;
    // Working in UTF-32 handles a scalar outside the basic plane as one unit, not two surrogates.
    // "Ana/B 2" becomes "Ana-B-2".
    for (char32_t scalar : QString::fromStdString(user).toStdU32String()) kept += keptInFileName(scalar) ? scalar : U'-';
    const std::string name = QString::fromStdU32String(kept).toStdString();
    // Different users can share a suggested name: "a/b" and "a b" both give
    // "convite-a-b.veltrano.json".
    return "convite-" + leadingCharacters(name, invitationNameCharacters) + ".veltrano.json";
}

// Refusals are thrown, not returned; exportInvitation and showQRCode catch them and show the
// reason as status.
Invitation VeltranoModel::makeInvitation(const std::string& user) {
    if (!configuration_) throw NetworkFailure(VeltranoError::invalidConfiguration);
    const auto& accounts = configuration_->accounts;
    const auto account = std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == user; });
    if (account == accounts.end()) throw NetworkFailure(VeltranoError::invalidConfiguration);

    if (remoteInvitations_) {
        if (!internetRunning_) throw NetworkFailure(VeltranoError::rejected, relayInvitationRefusedText);
        const QUrl base = relayURL(relayAddress_);
        // A relayed invitation takes its host from the relay's URL but its port from the central's
        // configuration, and also carries the full URL.
        const ServerAddress address(base.host().toStdString(), std::to_string(configuration_->port));
        // What goes out is the result of relayJoinToken, not the host token itself.
        return Invitation(address.host, address.port, account->id, account->key,
                          RelayInvitation(base.toString().toStdString(), relayJoinToken(relayHostToken_)));
    }

    if (trimmed(invitationHost_, /*lineBreaks=*/false).empty()) {
        // Filled through the setter, so the form shows the address that the invitation will use. A
        // host already typed is never replaced.
        if (auto address = localNetworkAddress()) setInvitationHost(*address);
    }
    const ServerAddress address(invitationHost_, invitationPort_);
    return Invitation(address.host, address.port, account->id, account->key, std::nullopt);
}

// The invitation is built before the dialog opens, so a refusal never asks for a file. Cancelling
// leaves the status as it was.
void VeltranoModel::exportInvitation() {
    if (role_ == AppRole::client) return;
    Invitation invitation;
    try {
        invitation = makeInvitation(invitationUser_);
    } catch (const std::exception& failure) {
        setCentralStatus(describe(failure));
        return;
    }
    const auto destination = saveFile ? saveFile(invitationFileName(invitation.user), FileKind::invitation) : std::nullopt;
    if (!destination) return;
    try {
        save(invitation, *destination);
    } catch (const std::exception& failure) {
        setCentralStatus(describe(failure));
        return;
    }
    setCentralStatus("Convite de " + invitation.user + " salvo. Entregue apenas a esse participante.");
}

void VeltranoModel::showQRCode(const std::string& user) {
    if (role_ == AppRole::client) return;
    try {
        const Invitation invitation = makeInvitation(user);
        // The setter runs only once both the invitation and its link exist, so a failure leaves
        // the previous QR invitation in place.
        setQrInvitation(QRInvitation{user, InvitationLink::url(invitation)});
    } catch (const std::exception& failure) {
        setCentralStatus(describe(failure));
    }
}

}  // namespace veltrano
