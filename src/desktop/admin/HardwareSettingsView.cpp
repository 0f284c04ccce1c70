/*
 * Builds a settings page where an operator edits a list of audio routes, one panel per route, and
 * starts or stops the bridge that uses them. The model holds the routes; the widgets only display
 * them and report changes. A change in a panel copies the model's whole route list, alters the
 * entry with the panel's id and hands the list back. Display goes the other way: the page's
 * refresh first matches the panels to the routes, then passes each route to its panel. It runs
 * once when the page is built and again from the ModelWatch callback.
 */
#include "admin/HardwareSettingsView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/ModelWatch.h"
#include "app/VeltranoModel.h"
#include "style/Icons.h"
#include "style/Palette.h"
#include "style/SoftButtonStyle.h"
#include "style/TextStyle.h"

namespace veltrano {

using admin::setShown;
using admin::setText;

namespace {

constexpr int hardwareKindWidth = 160;
constexpr int hardwareChannelWidth = 145;
constexpr int targetCharacters = 12;
constexpr int panelPadding = 14;
constexpr int panelSpacing = 10;
constexpr qreal panelCorner = 10;
constexpr double panelOpacity = 0.15;

// The first string is what the operator sees, the second is stored in route.kind. The code below
// compares that stored value with "group" and "program", so a changed value must change there too.
const admin::Options routeKindOptions = {{QStringLiteral("Canal"), QStringLiteral("group")},
                                    {QStringLiteral("Usuário"), QStringLiteral("user")},
                                    {QStringLiteral("Programa"), QStringLiteral("program")}};

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Wires the controls but leaves the pickers without a route's values, which arrive with refresh.
// The panel keeps the route's id, not a reference or a position, so its handlers still find the
// right entry after the list has been replaced or reordered.
RoutePanel::RoutePanel(VeltranoModel& model, std::string id, QWidget* parent)
    : QWidget(parent), model_(model), id_(std::move(id)) {
    setObjectName("routePanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(panelPadding, panelPadding, panelPadding, panelPadding);
    column->setSpacing(panelSpacing);

    auto* first = new QHBoxLayout;
    first->setSpacing(12);
    const auto kind = admin::labelledPicker(QStringLiteral("Destino"), hardwareKindWidth, this);
    kind_ = kind.picker;
    kind_->setObjectName("routeKind");
    // activated fires only when the user picks an item. Selections made by code, as during
    // refresh, therefore do not come back as edits; currentIndexChanged would report those too.
    connect(kind_, &QComboBox::activated, this, [this](int index) {
        const std::string chosen = kind_->itemData(index).toString().toStdString();
        edit([&](HardwareRoute& route) { chooseKind(route, chosen); });
    });
    first->addWidget(kind.row);
    // This picker and the feed name field below share one place in the row and both write
    // route.target. Which of them is visible depends on the route's kind and is decided in
    // refresh.
    target_ = new QComboBox(this);
    target_->setObjectName("routeTarget");
    // Account names may be long: the picker takes the row's room, not its longest name's.
    target_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With the size policy above, the width hint comes from this character count instead of the
    // longest entry.
    target_->setMinimumContentsLength(targetCharacters);
    connect(target_, &QComboBox::activated, this, [this](int index) {
        const std::string chosen = target_->itemData(index).toString().toStdString();
        edit([&](HardwareRoute& route) { route.target = chosen; });
    });
    first->addWidget(target_, 1);
    feed_ = admin::field(QStringLiteral("Nome do feed (ex.: PGM, Mesa, Retorno)"), this);
    feed_->setObjectName("routeFeed");
    // textEdited reports typing but not setText, so refresh can write the field without starting
    // another edit. Each keystroke sends the new name to the model.
    connect(feed_, &QLineEdit::textEdited, this, [this](const QString& text) {
        edit([&](HardwareRoute& route) { route.target = text.toStdString(); });
    });
    first->addWidget(feed_, 1);
    remove_ = new QPushButton(QString(), this);
    remove_->setObjectName("removeRoute");
    remove_->setToolTip(QStringLiteral("Apagar esta rota"));
    remove_->setAccessibleName(QStringLiteral("Apagar esta rota"));
    SoftButtonStyle::setSymbol(*remove_, Symbol::trash);
    connect(remove_, &QPushButton::clicked, this, [this] { model_.removeHardwareRoute(id_); });
    first->addWidget(remove_);
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(12);
    const auto device = admin::labelledPicker(QStringLiteral("Interface"), 0, this);
    device_ = device.picker;
    device_->setObjectName("routeDevice");
    connect(device_, &QComboBox::activated, this, [this](int index) {
        const std::string chosen = device_->itemData(index).toString().toStdString();
        // The channel numbers stay: the operator may be moving the route to a twin device.
        edit([&](HardwareRoute& route) { route.deviceUID = chosen; });
    });
    second->addWidget(device.row, 1);
    const auto input = admin::labelledPicker(QStringLiteral("IN"), hardwareChannelWidth, this);
    input_ = input.picker;
    input_->setObjectName("routeInput");
    connect(input_, &QComboBox::activated, this, [this](int index) {
        // The item data is the channel number itself: 0 for the "Desligada" entry, otherwise
        // counted from 1.
        const int chosen = input_->itemData(index).toInt();
        edit([&](HardwareRoute& route) { route.input = chosen; });
    });
    second->addWidget(input.row);
    const auto output = admin::labelledPicker(QStringLiteral("OUT"), hardwareChannelWidth, this);
    output_ = output.picker;
    output_->setObjectName("routeOutput");
    connect(output_, &QComboBox::activated, this, [this](int index) {
        const int chosen = output_->itemData(index).toInt();
        edit([&](HardwareRoute& route) { route.output = chosen; });
    });
    second->addWidget(output.row);
    column->addLayout(second);
}

void RoutePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors::withOpacity(Qt::black, panelOpacity));
    painter.drawRoundedRect(QRectF(rect()), panelCorner, panelCorner);
}

// Applies one change to this panel's route. The list is a copy, so the model sees nothing until
// the whole list is handed back at the end. If the id is no longer present, no entry is altered
// and the list goes back as it was.
void RoutePanel::edit(const std::function<void(HardwareRoute&)>& change) {
    auto routes = model_.hardwareRoutes();
    for (auto& route : routes) {
        if (route.id == id_) change(route);
    }
    model_.setHardwareRoutes(std::move(routes));
}

void RoutePanel::chooseKind(HardwareRoute& route, const std::string& kind) {
    // activated also fires when the current item is picked again. Without this return, choosing
    // "Canal" on a channel route would wipe its target.
    if (route.kind == kind) return;
    route.kind = kind;
    // A channel's name is never carried over as a user's or a feed's.
    route.target.clear();
}

// Lists what a channel or user route can point to. The leading prompt carries an empty value,
// which matches a route whose target is still empty, as after a change of kind.
admin::Options RoutePanel::targetOptions(const VeltranoModel& model, const std::string& kind, const std::string& target) {
    admin::Options options{{kind == "group" ? QStringLiteral("Escolha o canal") : QStringLiteral("Escolha o usuário"), QString()}};
    bool offered = false;
    for (const auto& choice : model.bridgeChoices(kind)) {
        options.emplace_back(q(choice.label), q(choice.id));
        offered = offered || choice.id == target;
    }
    // Keeps a stored target selectable when the model no longer offers it. For a target "x9"
    // missing from the choices, the label becomes "x9 (não encontrado)" while the value stays
    // "x9", so the route's setting remains visible.
    if (!target.empty() && !offered) options.emplace_back(q(target + " (não encontrado)"), q(target));
    return options;
}

// The label shows name and channel counts, such as "Mesa · 2 IN / 4 OUT", but the value is the
// uid, so two devices with the same name stay distinct.
admin::Options RoutePanel::deviceOptions(const std::vector<AudioHardwareDevice>& devices) {
    admin::Options options{{QStringLiteral("Selecione"), QString()}};
    for (const auto& device : devices) {
        options.emplace_back(q(device.name + " \u00B7 " + std::to_string(device.inputs) + " IN / " +
                               std::to_string(device.outputs) + " OUT"),
                             q(device.uid));
    }
    return options;
}

// Lists the channels of one direction, with 0 meaning off. A device with 2 inputs gives Desligada
// = 0, IN 1 = 1 and IN 2 = 2. If the uid is empty or matches no listed device, only the off entry
// remains.
admin::Options RoutePanel::channelOptions(const std::vector<AudioHardwareDevice>& devices, const std::string& deviceUID,
                                          bool inputs) {
    admin::Options options{{QStringLiteral("Desligada"), 0}};
    const AudioHardwareDevice* device = AudioHardware::find(devices, deviceUID);
    if (!device) return options;
    const int count = inputs ? device->inputs : device->outputs;
    for (int channel = 1; channel <= count; ++channel) {
        options.emplace_back(QString::fromUtf8(inputs ? "IN " : "OUT ") + QString::number(channel), channel);
    }
    return options;
}

// Copies the route into the controls. The target, device and channel lists are rebuilt on every
// call because they depend on the model's current choices and devices, and the channel lists also
// on the route's chosen device.
void RoutePanel::refresh(const HardwareRoute& route) {
    admin::setOptions(*kind_, routeKindOptions, q(route.kind));
    const bool program = route.kind == "program";
    setShown(*target_, !program);
    setShown(*feed_, program);
    if (program) {
        setText(*feed_, route.target);
    } else {
        // The picker has no caption of its own, so its accessible name has to follow the kind.
        target_->setAccessibleName(route.kind == "group" ? QStringLiteral("Canal") : QStringLiteral("Usuário"));
        admin::setOptions(*target_, targetOptions(model_, route.kind, route.target), q(route.target));
    }
    admin::setOptions(*device_, deviceOptions(model_.devices()), q(route.deviceUID));
    admin::setOptions(*input_, channelOptions(model_.devices(), route.deviceUID, true), route.input);
    admin::setOptions(*output_, channelOptions(model_.devices(), route.deviceUID, false), route.output);
}

// Lays out the fixed parts of the page and connects the buttons. Route panels, the switch's
// caption and the status text are filled by the refresh at the end.
HardwareSettingsView::HardwareSettingsView(VeltranoModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("HardwareSettingsView");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new AdminPage(this);
    outer->addWidget(page);
    outer->addStretch();
    auto& column = page->column();

    auto* header = new QHBoxLayout;
    header->addWidget(admin::title(QStringLiteral("Ponte de áudio da central"), TextStyle::title2, page));
    header->addStretch();
    refreshDevices_ = new QPushButton(QStringLiteral("Atualizar interfaces"), page);
    refreshDevices_->setObjectName("refreshDevices");
    connect(refreshDevices_, &QPushButton::clicked, this, [this] { model_.refreshDevices(); });
    header->addWidget(refreshDevices_);
    column.addLayout(header);
    column.addWidget(admin::text(QStringLiteral("Cada rota liga um canal, um usuário ou um feed de programa a uma interface do "
                                                "PulseAudio: física, virtual ou agregada. Ative na máquina que hospeda a central."),
                                 TextStyle::body, true, page));
    column.addWidget(admin::help(
        QStringLiteral("Canal: OUT recebe tudo que é falado para o canal; IN fala no canal. Usuário: OUT recebe tudo que é dito "
                       "para ele (fala individual e canais que ele pode ouvir), como o fone dele num beltpack, nunca a própria voz; "
                       "IN fala diretamente com ele. Programa: IN vira um feed (som da mesa ou do mixer) que cada participante "
                       "escolhe ouvir no fone; abaixa sozinho quando alguém fala."),
        page));

    auto* list = new QWidget(page);
    list->setObjectName("routeList");
    panelList_ = new QVBoxLayout(list);
    panelList_->setContentsMargins(0, 0, 0, 0);
    panelList_->setSpacing(12);
    column.addWidget(list);

    auto* buttons = new QHBoxLayout;
    add_ = new QPushButton(QStringLiteral("Adicionar rota"), page);
    add_->setObjectName("addRoute");
    // Only the model's list grows here; the matching panel is created by syncPanels on a later
    // refresh.
    connect(add_, &QPushButton::clicked, this, [this] {
        auto routes = model_.hardwareRoutes();
        routes.push_back(HardwareRoute{});
        model_.setHardwareRoutes(std::move(routes));
    });
    save_ = new QPushButton(QStringLiteral("Salvar rotas"), page);
    save_->setObjectName("saveRoutes");
    // Panels hand over their edits as they are made, so there is nothing to collect from the
    // widgets before saving.
    connect(save_, &QPushButton::clicked, this, [this] { model_.saveHardware(); });
    switch_ = new QPushButton(QString(), page);
    switch_->setObjectName("bridgeSwitch");
    // One button both starts and stops the bridge; refresh sets its caption and style to match the
    // current state.
    connect(switch_, &QPushButton::clicked, this, [this] { model_.toggleBridges(); });
    buttons->addWidget(add_);
    buttons->addWidget(save_);
    buttons->addStretch();
    buttons->addWidget(switch_);
    column.addLayout(buttons);

    status_ = admin::text(QString(), TextStyle::callout, false, page);
    status_->setObjectName("hardwareStatus");
    column.addWidget(status_);
    column.addWidget(admin::help(QStringLiteral("Entradas ficam abertas enquanto a ponte está ativa. O áudio de uma entrada não é "
                                                "devolvido à saída da mesma rota. Confira o retorno no equipamento externo para "
                                                "evitar um loop."),
                                 page));
    column.addWidget(admin::help(QStringLiteral("A ponte não inicia automaticamente. Remoção ou reconfiguração da interface "
                                                "interrompe a ponte. Canais são numerados a partir de 1, conforme o Linux."),
                                 page));

    // Set up last because the callback touches widgets created above. The direct refresh then
    // fills the page without waiting for a model change.
    watch_ = new ModelWatch(model_, [this] { refresh(); }, this);
    refresh();
}

// Brings the panels in line with the model's routes, using the factory to build a panel for a
// given id. New panels are parented to the widget that holds the list layout, so Qt's parent
// ownership applies to them.
void HardwareSettingsView::syncPanels() {
    admin::syncRows(*panelList_, panels_, model_.hardwareRoutes(),
                    [this](const std::string& id) { return new RoutePanel(model_, id, panelList_->parentWidget()); });
}

void HardwareSettingsView::refresh() {
    // Must come first: the loop below pairs panels_[index] with routes[index], so both need the
    // same order and length.
    syncPanels();
    const auto& routes = model_.hardwareRoutes();
    const bool running = model_.bridgeRunning();
    const bool busy = model_.bridgeBusy();
    for (std::size_t index = 0; index < panels_.size(); ++index) {
        panels_[index]->refresh(routes[index]);
        // Routes are locked while the bridge runs or is changing state, so they cannot be edited
        // through the panels at that time.
        admin::setEnabled(*panels_[index], !running && !busy);
    }
    admin::setEnabled(*refreshDevices_, !running);
    admin::setEnabled(*add_, !running && !busy);
    admin::setEnabled(*save_, !running && !busy);
    setText(*switch_, running ? "Parar ponte" : "Ativar ponte");
    SoftButtonStyle::setKind(*switch_, running ? "prominentRed" : "prominent");
    // Applies to stopping as well as starting. With the central running and the bridge idle, an
    // empty list leaves the switch disabled, and adding the first route enables it on the next
    // refresh.
    admin::setEnabled(*switch_, model_.centralRunning() && !busy && !routes.empty());
    setText(*status_, model_.hardwareStatus());
}

}  // namespace veltrano
