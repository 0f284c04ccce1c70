/*
 * Lays out a one-row bar for importing an invitation, editing the central's address and leaving or
 * joining a session. Clicks and typing call the model directly, and refresh() derives what is
 * shown and enabled from the model's session state and invitation. The bar does not listen to the
 * model itself: after the first refresh() in the constructor, its owner has to call it again
 * whenever the model changes.
 */
#include "ui/ConnectionBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/VeltranoModel.h"
#include "style/ElidedLabel.h"
#include "style/Palette.h"
#include "style/SoftButtonStyle.h"
#include "style/SoftStyle.h"
#include "style/TextStyle.h"
#include "ui/ViewText.h"

namespace veltrano {

namespace {

constexpr int connectionBarPadding = 16;
constexpr int connectionBarSpacing = 12;
constexpr qreal connectionBarCornerRadius = 22;
constexpr int hostWidth = 190;
constexpr int connectionBarPortWidth = 65;

}  // namespace

ConnectionBar::ConnectionBar(VeltranoModel& model, QWidget* parent)
    : RoundedPanel(colors::panel(), connectionBarCornerRadius, parent), model_(model),
      import_(new QPushButton(QStringLiteral("Importar convite…"), this)), user_(new ElidedLabel(this)),
      host_(new QLineEdit(this)), port_(new QLineEdit(this)),
      disconnect_(new QPushButton(QStringLiteral("Desconectar"), this)),
      reconnect_(new QPushButton(QStringLiteral("Reconectar"), this)) {
    setObjectName("connectionBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(connectionBarPadding, connectionBarPadding, connectionBarPadding, connectionBarPadding);
    row->setSpacing(connectionBarSpacing);

    import_->setObjectName("importInvitation");
    row->addWidget(import_);
    user_->setObjectName("invitationUser");
    user_->setFont(textFont(TextStyle::headline));
    row->addWidget(user_);
    row->addStretch();
    host_->setObjectName("centralHost");
    host_->setPlaceholderText(QStringLiteral("Endereço da central"));
    // The placeholder vanishes once the field has text, so the same words are also given to
    // assistive tools as its name.
    host_->setAccessibleName(host_->placeholderText());
    host_->setFixedWidth(hostWidth);
    applyRoundedField(*host_);
    applyRoundedField(*port_);
    row->addWidget(host_);
    port_->setObjectName("centralPort");
    port_->setPlaceholderText(QStringLiteral("Porta"));
    port_->setAccessibleName(port_->placeholderText());
    port_->setFixedWidth(connectionBarPortWidth);
    row->addWidget(port_);
    disconnect_->setObjectName("disconnect");
    row->addWidget(disconnect_);
    reconnect_->setObjectName("reconnect");
    SoftButtonStyle::setKind(*reconnect_, "prominent");
    row->addWidget(reconnect_);

    connect(import_, &QPushButton::clicked, this, [this] { model_.loadInvitation(); });
    // Typing writes the model at once; the next join reads it.
    connect(host_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setHost(text.toStdString()); });
    connect(port_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setConnectionPort(text.toStdString()); });
    connect(disconnect_, &QPushButton::clicked, this, [this] { model_.leave("Desconectado.", false); });
    connect(reconnect_, &QPushButton::clicked, this, [this] { model_.join(); });
    refresh();
}

void ConnectionBar::refresh() {
    const bool busy = model_.connected() || model_.joining();
    const auto& invitation = model_.invitation();

    import_->setEnabled(!busy);
    setText(*user_, invitation ? invitation->user : std::string("Ou use seu arquivo de convite"));

    // A password login that is not specified counts as none, so the fields show for such an
    // invitation. Without an invitation they are hidden.
    const bool fields = invitation && !invitation->passwordLogin.value_or(false);
    // An invitation with a relay may still show the address and port, but locked even when no
    // session is running.
    const bool editable = !busy && !(invitation && invitation->relay);
    setShown(*host_, fields);
    setShown(*port_, fields);
    // The fields are overwritten from the model on each refresh, which suits typing because the
    // handlers have already passed every edit to it.
    setText(*host_, model_.host());
    setText(*port_, model_.connectionPort());
    host_->setEnabled(editable);
    port_->setEnabled(editable);

    // The two buttons are never shown together. "Desconectar" is there from the moment a join
    // starts, and an idle bar without an invitation shows neither.
    setShown(*disconnect_, busy);
    setShown(*reconnect_, !busy && invitation.has_value());
}

}  // namespace veltrano
