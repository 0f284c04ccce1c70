/*
 * Builds the network page and keeps its widgets in step with the model. The constructor creates
 * one or both sections by role, and a section pointer that is null afterwards means the section
 * does not exist. Data runs in a loop: an edit or a click calls the model, and refresh(), which
 * the watch is given to run, copies the model's state back into texts, visibility and enabled
 * states. The address list stands outside that loop: it is page data, replaced through
 * setAddresses(), which rebuilds the rows and then refreshes.
 */
#include "admin/NetworkSettingsView.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/AdminPage.h"
#include "app/ModelWatch.h"
#include "app/VeltranoModel.h"
#include "style/Icons.h"
#include "style/Palette.h"
#include "style/SoftButtonStyle.h"
#include "style/TextStyle.h"

namespace veltrano {

using admin::setShown;
using admin::setText;
using admin::setTextColor;

namespace {

constexpr int boxSpacing = 12;
constexpr int boxPadding = 8;
constexpr int networkPortWidth = 80;
constexpr int progressWidth = 60;
constexpr int symbolSize = 14;

QVBoxLayout* section(QWidget* widget) {
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    return column;
}

// False without an invitation as well as for a local one; the first test also guards the
// dereference in the second.
bool relayInvitation(const VeltranoModel& model) { return model.invitation() && model.invitation()->relay; }

}  // namespace

// The order matters: the sections must exist before rebuildAddressRows() and refresh() run,
// because both decide by null pointers what there is to fill.
NetworkSettingsView::NetworkSettingsView(VeltranoModel& model, std::vector<NetworkAddress> addresses, QWidget* parent)
    : QWidget(parent), model_(model), addresses_(std::move(addresses)), page_(new AdminPage(this)) {
    setObjectName("NetworkSettingsView");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page_);
    outer->addStretch();
    // The two tests overlap: a client gets only the test section, a server only the internet
    // section, and a role that is neither gets both. The role is read here once, so a later change
    // of role would not add or remove a section on this page.
    if (model_.role() != AppRole::client) page_->column().addWidget(internet_ = buildInternet());
    if (model_.role() != AppRole::server) page_->column().addWidget(test_ = buildTest());
    watch_ = new ModelWatch(model_, [this] { refresh(); }, this);
    rebuildAddressRows();
    // Fills what the builders left blank, such as the labels of the internet switch and the test
    // button, which are created with an empty text.
    refresh();
}

// Creates the widgets and their connections only; their state comes from refresh(). The members
// set here stay null for a client, so the accessors that dereference them may be used only when
// internetSection() is not null.
QWidget* NetworkSettingsView::buildInternet() {
    auto* box = new QWidget(page_);
    box->setObjectName("internetSection");
    auto* column = section(box);
    column->addWidget(admin::title(QStringLiteral("Sua central na internet"), TextStyle::title2, box));
    column->addWidget(admin::text(QStringLiteral("Quem participa só precisa importar o convite e conectar. Seu computador "
                                                 "continua gerenciando usuários, canais e permissões."),
                                  TextStyle::body, true, box));
    column->addWidget(admin::text(
        QStringLiteral("A ponte hospedada recebe a conexão do seu computador e dos participantes. Não é necessário "
                       "configurar o roteador ou instalar VPN. A comunicação segue criptografada até a central."),
        TextStyle::callout, false, box));

    relayLoaded_ = new QWidget(box);
    relayLoaded_->setObjectName("relayInvitationLoaded");
    auto* loaded = new QHBoxLayout(relayLoaded_);
    loaded->setContentsMargins(0, 0, 0, 0);
    loaded->setSpacing(6);
    loaded->addWidget(new SymbolView(Symbol::globe, colors::green(), symbolSize, relayLoaded_));
    auto* loadedText = new QLabel(QStringLiteral("Convite pela internet carregado"), relayLoaded_);
    setTextColor(*loadedText, colors::green());
    loaded->addWidget(loadedText);
    loaded->addStretch();
    column->addWidget(relayLoaded_);

    auto* group = new QGroupBox(QStringLiteral("Configuração do administrador · uma vez por hospedagem"), box);
    group->setObjectName("administratorBox");
    adminBox_ = group;
    auto* inside = new QVBoxLayout(group);
    inside->setContentsMargins(boxPadding, boxPadding, boxPadding, boxPadding);
    inside->setSpacing(boxSpacing);
    relayAddress_ = admin::field(QStringLiteral("Endereço da ponte (https://…)"), group);
    relayAddress_->setObjectName("relayAddress");
    // textEdited fires for the user's typing and not for a text set by code, so refresh() writing
    // the model's value into the field does not call the setter again. The other fields of this
    // page are connected the same way for the same reason.
    connect(relayAddress_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setRelayAddress(text.toStdString()); });
    inside->addWidget(relayAddress_);
    relayKey_ = admin::field(QStringLiteral("Chave administrativa da ponte"), group);
    relayKey_->setObjectName("relayKey");
    relayKey_->setEchoMode(QLineEdit::Password);
    connect(relayKey_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setRelayHostToken(text.toStdString()); });
    inside->addWidget(relayKey_);
    auto* keys = new QHBoxLayout;
    createKey_ = new QPushButton(QStringLiteral("Criar chave"), group);
    createKey_->setObjectName("createKey");
    connect(createKey_, &QPushButton::clicked, this, [this] { model_.generateRelayCredential(); });
    loadKey_ = new QPushButton(QStringLiteral("Carregar chave salva"), group);
    loadKey_->setObjectName("loadKey");
    connect(loadKey_, &QPushButton::clicked, this, [this] { model_.loadRelayCredential(); });
    copyKey_ = new QPushButton(QStringLiteral("Copiar chave"), group);
    copyKey_->setObjectName("copyKey");
    // Takes the key from the model when clicked, not when the button is built, so a key created or
    // loaded in the meantime is the one copied. refresh() keeps the button disabled while the key
    // is empty.
    connect(copyKey_, &QPushButton::clicked, this, [this] { admin::copy(model_.relayHostToken()); });
    keys->addWidget(createKey_);
    keys->addWidget(loadKey_);
    keys->addWidget(copyKey_);
    keys->addStretch();
    inside->addLayout(keys);
    inside->addWidget(admin::help(QStringLiteral("A hospedagem precisa estar criada e usar esta mesma chave. Ela é exclusiva "
                                                 "do administrador; os convites levam somente a credencial de participante."),
                                  group));
    column->addWidget(group);

    auto* switchRow = new QHBoxLayout;
    switchRow->setSpacing(10);
    internetSwitch_ = new QPushButton(QString(), box);
    internetSwitch_->setObjectName("internetSwitch");
    SoftButtonStyle::setKind(*internetSwitch_, "prominent");
    // One button serves both directions: the click only asks the model to toggle, and refresh()
    // chooses the label from internetRunning().
    connect(internetSwitch_, &QPushButton::clicked, this, [this] { model_.toggleInternet(); });
    switchRow->addWidget(internetSwitch_);
    progress_ = new QProgressBar(box);
    progress_->setObjectName("internetProgress");
    // An equal minimum and maximum makes Qt show a moving busy bar instead of a percentage;
    // refresh() shows it only while the model is busy.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(progressWidth, 6);
    switchRow->addWidget(progress_);
    startFirst_ = admin::help(QStringLiteral("Inicie a central primeiro."), box);
    startFirst_->setObjectName("startCentralFirst");
    startFirst_->setWordWrap(false);
    switchRow->addWidget(startFirst_);
    switchRow->addStretch();
    column->addLayout(switchRow);

    internetStatus_ = admin::selectable(TextStyle::callout, box);
    internetStatus_->setObjectName("internetStatus");
    column->addWidget(internetStatus_);
    column->addWidget(admin::divider(box));

    auto* heading = new QHBoxLayout;
    auto* addressesTitle = new QLabel(QStringLiteral("Endereços disponíveis neste computador"), box);
    addressesTitle->setFont(textFont(TextStyle::headline));
    heading->addWidget(addressesTitle);
    heading->addStretch();
    refreshAddresses_ = new QPushButton(QStringLiteral("Atualizar"), box);
    refreshAddresses_->setObjectName("refreshAddresses");
    // The system's interfaces are read again only on this press; a network that comes up while the
    // page is open does not appear by itself.
    connect(refreshAddresses_, &QPushButton::clicked, this, [this] { setAddresses(NetworkAddress::current()); });
    heading->addWidget(refreshAddresses_);
    column->addLayout(heading);
    noAddresses_ = admin::text(QStringLiteral("Nenhum endereço IPv4 de rede detectado."), TextStyle::body, true, box);
    noAddresses_->setObjectName("noAddresses");
    column->addWidget(noAddresses_);
    auto* list = new QWidget(box);
    list->setObjectName("addressList");
    // The layout sits on a widget of its own, so rebuildAddressRows() can empty it without
    // touching the heading or the help text, and can find the parent for new rows through
    // parentWidget().
    addressList_ = new QVBoxLayout(list);
    addressList_->setContentsMargins(0, 0, 0, 0);
    addressList_->setSpacing(8);
    column->addWidget(list);
    column->addWidget(admin::help(QStringLiteral("Estes endereços servem para convites locais. Convites pela internet recebem "
                                                 "o endereço da ponte automaticamente."),
                                  box));
    column->addWidget(admin::divider(box));
    return box;
}

// The counterpart of buildInternet(): its members stay null for a server, and refresh() skips them
// by testing test_.
QWidget* NetworkSettingsView::buildTest() {
    auto* box = new QWidget(page_);
    box->setObjectName("testSection");
    auto* column = section(box);
    invitationKind_ = admin::text(QString(), TextStyle::body, true, box);
    invitationKind_->setObjectName("invitationKind");
    column->addWidget(invitationKind_);
    auto* heading = new QLabel(QStringLiteral("Testar acesso à central"), box);
    heading->setFont(textFont(TextStyle::headline));
    column->addWidget(heading);

    // Host, port and button share one parent widget so that refresh() can disable all three at
    // once while a connection exists or is being made.
    testRow_ = new QWidget(box);
    testRow_->setObjectName("testRow");
    auto* row = new QHBoxLayout(testRow_);
    row->setContentsMargins(0, 0, 0, 0);
    host_ = admin::field(QStringLiteral("IP ou nome da central"), testRow_);
    host_->setObjectName("testHost");
    connect(host_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setHost(text.toStdString()); });
    port_ = admin::field(QStringLiteral("Porta"), testRow_);
    port_->setObjectName("testPort");
    port_->setFixedWidth(networkPortWidth);
    connect(port_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setConnectionPort(text.toStdString()); });
    testButton_ = new QPushButton(QString(), testRow_);
    testButton_->setObjectName("testConnection");
    connect(testButton_, &QPushButton::clicked, this, [this] { model_.testConnection(); });
    // The stretch factor gives the host field the spare width; the port keeps its fixed width and
    // the button its natural one.
    row->addWidget(host_, 1);
    row->addWidget(port_);
    row->addWidget(testButton_);
    column->addWidget(testRow_);

    networkStatus_ = admin::selectable(TextStyle::callout, box);
    networkStatus_->setObjectName("networkStatus");
    column->addWidget(networkStatus_);
    column->addWidget(admin::help(QStringLiteral("O teste valida o convite e o acesso criptografado, sem transmitir áudio. O "
                                                 "tempo mostrado inclui conexão e autenticação; não representa a latência da voz."),
                                  box));
    column->addWidget(admin::help(QStringLiteral("A ponte transporta o veltrano. O controle HTTP do Vezureraz continua restrito à "
                                                 "rede local e não é publicado por ela."),
                                  box));
    return box;
}

// Rebuilding alone is not enough: the "no address" line is shown or hidden by refresh(), so it has
// to run after the list is replaced.
void NetworkSettingsView::setAddresses(std::vector<NetworkAddress> addresses) {
    addresses_ = std::move(addresses);
    rebuildAddressRows();
    refresh();
}

// Throws away every row and builds new ones from addresses_, in the order given; nothing is sorted
// here. Without the internet section there is no list and the call does nothing.
void NetworkSettingsView::rebuildAddressRows() {
    if (!addressList_) return;
    // takeAt(0) moves the remaining items up, so the loop ends with a null item once the layout is
    // empty.
    while (QLayoutItem* item = addressList_->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            // Deletion waits for the event loop, so without hiding it the old row could still be
            // painted next to the new ones until then.
            row->hide();
            row->deleteLater();  // the "Atualizar" press may still be on its way out of an old row's parent
        }
        // takeAt() hands the layout item to the caller, and deleting it does not delete the widget
        // it held; the two are released separately.
        delete item;
    }
    QWidget* list = addressList_->parentWidget();
    for (const NetworkAddress& address : addresses_) {
        auto* row = new QWidget(list);
        row->setObjectName(QString::fromStdString("address:" + address.id()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        auto* host = new QLabel(QString::fromStdString(address.host), row);
        host->setObjectName("addressHost");
        host->setFont(monospacedFont(TextStyle::body));
        host->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(host, 0, Qt::AlignVCenter);
        // Joins the kind and the raw interface name with a middle dot: tun0 reads "VPN / rede
        // virtual · tun0".
        auto* description = admin::help(QString::fromStdString(NetworkAddress::kind(address.interface) + " \u00B7 " + address.interface), row);
        description->setObjectName("addressKind");
        description->setWordWrap(false);
        line->addWidget(description, 0, Qt::AlignVCenter);
        line->addStretch();
        auto* use = new QPushButton(QStringLiteral("Usar no convite"), row);
        use->setObjectName("useInInvitation");
        // The host is captured by value because `address` refers to an element of addresses_,
        // which setAddresses() replaces while this button may still exist.
        connect(use, &QPushButton::clicked, this, [this, host = address.host] { model_.setInvitationHost(host); });
        line->addWidget(use);
        auto* copy = new QPushButton(QStringLiteral("Copiar"), row);
        copy->setObjectName("copyAddress");
        connect(copy, &QPushButton::clicked, this, [host = address.host] { admin::copy(host); });
        line->addWidget(copy);
        addressList_->addWidget(row);
    }
}

// Walks the layout, not the child widgets, so old rows that wait for their deletion are left out:
// rebuildAddressRows() has already taken them from the layout. Empty when there is no internet
// section.
std::vector<QWidget*> NetworkSettingsView::addressRows() const {
    std::vector<QWidget*> rows;
    if (!addressList_) return rows;
    for (int index = 0; index < addressList_->count(); ++index) {
        if (QWidget* row = addressList_->itemAt(index)->widget()) rows.push_back(row);
    }
    return rows;
}

// Writes in one direction, from the model to the widgets, and recomputes everything on each call,
// so it may run at any time and as often as needed. Each section is skipped when it was not built.
void NetworkSettingsView::refresh() {
    const bool relay = relayInvitation(model_);
    if (internet_) {
        setShown(*relayLoaded_, relay);
        // Disabling the box disables all its children, so address and key cannot be edited,
        // created or loaded while access is running or changing state.
        admin::setEnabled(*adminBox_, !model_.internetRunning() && !model_.internetBusy());
        setText(*relayAddress_, model_.relayAddress());
        setText(*relayKey_, model_.relayHostToken());
        // Works together with the box above: Qt keeps a child disabled as long as its parent is,
        // so a key that is present enables this button only while the box itself is enabled.
        admin::setEnabled(*copyKey_, !model_.relayHostToken().empty());
        setText(*internetSwitch_, model_.internetRunning() ? "Desativar acesso pela internet" : "Ativar acesso pela internet");
        // With the central stopped, the switch is disabled and the hint to start it appears; with
        // the central running and the model busy, the switch is still disabled, but the progress
        // bar shows instead of the hint.
        admin::setEnabled(*internetSwitch_, model_.centralRunning() && !model_.internetBusy());
        setShown(*progress_, model_.internetBusy());
        setShown(*startFirst_, !model_.centralRunning());
        setText(*internetStatus_, model_.internetStatus());
        // Depends on the page's own list and not on the model, which is why setAddresses() has to
        // call refresh().
        setShown(*noAddresses_, addresses_.empty());
    }
    if (test_) {
        setText(*invitationKind_, relay ? "Convite pela internet carregado" : "Convite de rede local");
        admin::setEnabled(*testRow_, !model_.connected() && !model_.joining());
        setText(*host_, model_.host());
        setText(*port_, model_.connectionPort());
        // A relay invitation locks host and port but not the test button: with one loaded and no
        // connection, both fields are disabled and the test can still be started.
        admin::setEnabled(*host_, !relay);
        admin::setEnabled(*port_, !relay);
        setText(*testButton_, model_.checkingConnection() ? "Verificando…" : "Testar conexão");
        // The test needs a loaded invitation, and the second condition keeps another from being
        // started here before the running one ends.
        admin::setEnabled(*testButton_, model_.invitation().has_value() && !model_.checkingConnection());
        setText(*networkStatus_, model_.networkStatus());
    }
}

}  // namespace veltrano
