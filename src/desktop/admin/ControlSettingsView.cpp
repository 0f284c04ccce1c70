/*
 * Builds the settings page for shortcuts and HTTP control once, then keeps its widgets in step
 * with VeltranoModel. User input goes straight to the model, and refresh() carries the model's
 * values back into the widgets. Each ShortcutRow holds just the id of its binding and finds it
 * again in the model's list for every edit. Handlers listen to Qt signals that only user action
 * emits, so values written by refresh() do not return as new edits. The rows must be matched to
 * the model's list before they are refreshed, because they are then paired with it by position.
 */
#include "admin/ControlSettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/ModelWatch.h"
#include "app/VeltranoModel.h"
#include "style/Icons.h"
#include "style/SoftButtonStyle.h"
#include "style/TextStyle.h"

namespace veltrano {

using admin::setShown;
using admin::setText;

namespace {

constexpr int targetWidth = 230;
constexpr int recordWidth = 180;
constexpr int nameWidth = 200;
// The name picker may grow from 200 to 2 * 200 = 400 pixels before long names are cut.
constexpr int widestName = 2 * nameWidth;
constexpr int controlPortWidth = 90;

}  // namespace

// The connections capture the row itself and read id_ when they fire. The widgets have the row as
// their parent, so they are deleted with it.
ShortcutRow::ShortcutRow(VeltranoModel& model, QUuid id, QWidget* parent)
    : QWidget(parent), model_(model), id_(id) {
    setObjectName("shortcutRow");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    const auto target = admin::labelledPicker(QStringLiteral("Destino"), targetWidth, this);
    target_ = target.picker;
    target_->setObjectName("shortcutTarget");
    admin::setOptions(*target_,
                      {{QStringLiteral("PTT selecionados"), QStringLiteral("ptt")},
                       {QStringLiteral("Canal"), QStringLiteral("group")},
                       {QStringLiteral("Usuário"), QStringLiteral("user")}},
                      QStringLiteral("ptt"));
    // activated is emitted for a choice by the user, not when refresh() sets the current item. The
    // stored value comes from the item's data, since its text is only the Portuguese label.
    connect(target_, &QComboBox::activated, this, [this](int index) {
        const std::string chosen = target_->itemData(index).toString().toStdString();
        // Only the target changes here. The name stays, so after a switch from channel to user an
        // old channel name may appear as not found until another is chosen.
        edit([&](ShortcutBinding& binding) { binding.target = chosen; });
    });
    row->addWidget(target.row);

    // The picker and the text field below both edit binding.name. refresh() shows at most one of
    // them: the picker when there are names to offer, the field when there are none.
    namePicker_ = new QComboBox(this);
    namePicker_->setObjectName("shortcutName");
    namePicker_->setAccessibleName(QStringLiteral("Nome"));
    namePicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    namePicker_->setMinimumWidth(nameWidth);  // the record buttons of rows naming a target line up
    // The names are the central's: a long one ends in an ellipsis rather than widen the page.
    namePicker_->setMaximumWidth(widestName);
    connect(namePicker_, &QComboBox::activated, this, [this](int index) {
        const std::string chosen = namePicker_->itemData(index).toString().toStdString();
        edit([&](ShortcutBinding& binding) { binding.name = chosen; });
    });
    row->addWidget(namePicker_);
    nameField_ = admin::field(QStringLiteral("Nome exato do destino (conecte para ver a lista)"), this);
    nameField_->setObjectName("shortcutNameField");
    // textEdited, unlike textChanged, stays silent when the program sets the text, so filling the
    // field from the model does not write to the model again.
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        edit([&](ShortcutBinding& binding) { binding.name = text.toStdString(); });
    });
    row->addWidget(nameField_, 1);

    record_ = new QPushButton(QString(), this);
    record_->setObjectName("recordShortcut");
    // The title switches between a prompt, a key label and the recording text; a fixed width keeps
    // the button from changing size with it.
    record_->setFixedWidth(recordWidth);
    // "Pressione a combinação…" fits the button's width only a size smaller than the body text.
    record_->setFont(textFont(TextStyle::callout));
    connect(record_, &QPushButton::clicked, this, [this] { model_.recordShortcut(id_); });
    row->addWidget(record_);
    remove_ = new QPushButton(QString(), this);
    remove_->setObjectName("removeShortcut");
    remove_->setAccessibleName(QStringLiteral("Apagar atalho"));
    SoftButtonStyle::setSymbol(*remove_, Symbol::trash);
    connect(remove_, &QPushButton::clicked, this, [this] { model_.removeShortcut(id_); });
    row->addWidget(remove_);
    // Takes up spare width when the name field is hidden, so the controls stay together on the
    // left.
    row->addStretch();
}

// Works on a copy of the list and hands the whole list back to the model. If no binding has this
// id any more, the list goes back with the same contents.
void ShortcutRow::edit(const std::function<void(ShortcutBinding&)>& change) {
    auto bindings = model_.shortcuts();
    for (auto& binding : bindings) {
        if (binding.id == id_) change(binding);
    }
    // The list changes in the model at once; the monitor and the store get it only on a save.
    model_.setShortcuts(std::move(bindings));
}

std::vector<std::string> ShortcutRow::choices(const VeltranoModel& model, const std::string& target) {
    std::vector<std::string> names;
    if (target == "group") {
        for (const auto& [channel, rights] : model.permissions()) {
            if (rights.talk) names.push_back(channel);
        }
        // The order is by bytes, so a name beginning with an accented letter comes after those
        // beginning with plain ones: "Zona" stands before "Ágora".
        std::sort(names.begin(), names.end());
        return names;
    }
    // Any target other than "group" ends up here, so callers must deal with "ptt" first, as
    // refresh() does.
    return model.directUsers();
}

admin::Options ShortcutRow::nameOptions(const VeltranoModel& model, const std::vector<std::string>& choices,
                                        const std::string& name) {
    // The first option carries an empty value, so picking it clears the stored name.
    admin::Options options{{QStringLiteral("Escolha"), QString()}};
    for (const auto& choice : choices) {
        options.emplace_back(QString::fromStdString(model.shown(choice)), QString::fromStdString(choice));
    }
    // A stored name that is not on offer gets an option of its own, so the picker can still show
    // what the binding holds. With choices "Ana" and "Bia" and the name "Caio", the list has four
    // options and the last one is marked; its value is still plain "Caio".
    if (!name.empty() && std::find(choices.begin(), choices.end(), name) == choices.end()) {
        options.emplace_back(QString::fromStdString(name + " (não encontrado)"), QString::fromStdString(name));
    }
    return options;
}

std::string ShortcutRow::recordTitle(const ShortcutBinding& binding, bool recording) {
    // Recording takes precedence over an existing label, so a shortcut being recorded anew shows
    // the prompt and not its old key.
    if (recording) return "Pressione a combinação…";
    return binding.label.empty() ? "Gravar tecla…" : binding.label;
}

void ShortcutRow::refresh(const ShortcutBinding& binding) {
    admin::setOptions(*target_, {{QStringLiteral("PTT selecionados"), QStringLiteral("ptt")},
                                 {QStringLiteral("Canal"), QStringLiteral("group")},
                                 {QStringLiteral("Usuário"), QStringLiteral("user")}},
                      QString::fromStdString(binding.target));
    // For "ptt" no name is needed: offered stays empty and both name widgets are hidden. For the
    // other targets an empty list of choices selects the free text field.
    const bool named = binding.target != "ptt";
    const auto offered = named ? choices(model_, binding.target) : std::vector<std::string>{};
    setShown(*namePicker_, named && !offered.empty());
    setShown(*nameField_, named && offered.empty());
    if (named && !offered.empty()) {
        admin::setOptions(*namePicker_, nameOptions(model_, offered, binding.name), QString::fromStdString(binding.name));
    }
    if (named && offered.empty()) setText(*nameField_, binding.name);
    // The model holds a single recording id, so at most the row with that id shows the recording
    // prompt.
    setText(*record_, recordTitle(binding, model_.recordingShortcut() == binding.id));
}

// Widgets are added in the order they appear on the page. Their changing contents are left to the
// refresh() call at the end.
ControlSettingsView::ControlSettingsView(VeltranoModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("ControlSettingsView");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new AdminPage(this);
    outer->addWidget(page);
    outer->addStretch();
    auto& column = page->column();

    column.addWidget(admin::title(QStringLiteral("Teclas e superfícies"), TextStyle::title2, page));
    column.addWidget(admin::text(QStringLiteral("Atalhos funcionam com o aplicativo ativo, fora dos campos de texto. Segure "
                                                "para PTT; duas pressões rápidas mantêm aberto."),
                                 TextStyle::callout, true, page));
    // The rows have a container of their own so that refresh() can hide the whole list when there
    // are no shortcuts.
    auto* list = new QWidget(page);
    list->setObjectName("shortcutList");
    rowList_ = new QVBoxLayout(list);
    rowList_->setContentsMargins(0, 0, 0, 0);
    rowList_->setSpacing(10);
    column.addWidget(list);

    auto* buttons = new QHBoxLayout;
    add_ = new QPushButton(QStringLiteral("Adicionar atalho"), page);
    add_->setObjectName("addShortcut");
    // Only the model's list grows here. The matching row is made by syncRows() on the next
    // refresh.
    connect(add_, &QPushButton::clicked, this, [this] {
        auto bindings = model_.shortcuts();
        bindings.push_back(ShortcutBinding::fresh());
        model_.setShortcuts(std::move(bindings));
    });
    save_ = new QPushButton(QStringLiteral("Salvar atalhos"), page);
    save_->setObjectName("saveShortcuts");
    connect(save_, &QPushButton::clicked, this, [this] { model_.saveShortcuts(); });
    buttons->addWidget(add_);
    buttons->addWidget(save_);
    buttons->addStretch();
    column.addLayout(buttons);
    column.addWidget(admin::divider(page));

    auto* heading = new QLabel(QStringLiteral("Vezureraz / controle HTTP"), page);
    heading->setFont(textFont(TextStyle::headline));
    column.addWidget(heading);
    column.addWidget(admin::text(QStringLiteral("Use ações de pressionar e soltar no Vezureraz. Superfícies podem usar este "
                                                "endpoint ou emitir os atalhos acima."),
                                 TextStyle::callout, true, page));

    // Port, network switch and start button share this parent because disabling a Qt widget also
    // disables its children: one call locks all three while the control is busy.
    endpoint_ = new QWidget(page);
    endpoint_->setObjectName("endpointRow");
    auto* endpoint = new QHBoxLayout(endpoint_);
    endpoint->setContentsMargins(0, 0, 0, 0);
    endpoint->setSpacing(12);
    port_ = admin::field(QStringLiteral("Porta"), endpoint_);
    port_->setObjectName("controlPort");
    port_->setFixedWidth(controlPortWidth);
    // The port goes to the model as typed text, with no conversion or range test in this view.
    connect(port_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setControlPort(text.toStdString()); });
    allowLAN_ = new QCheckBox(QStringLiteral("Permitir outros computadores da rede"), endpoint_);
    allowLAN_->setObjectName("allowLAN");
    // clicked is used instead of toggled because setChecked() in refresh() would emit toggled and
    // report the model's own value back to it.
    connect(allowLAN_, &QCheckBox::clicked, this, [this](bool on) { model_.setAllowLAN(on); });
    switch_ = new QPushButton(QString(), endpoint_);
    switch_->setObjectName("controlSwitch");
    connect(switch_, &QPushButton::clicked, this, [this] { model_.toggleControl(); });
    endpoint->addWidget(port_);
    endpoint->addWidget(allowLAN_);
    endpoint->addStretch();
    endpoint->addWidget(switch_);
    column.addWidget(endpoint_);

    auto* tokenRow = new QHBoxLayout;
    tokenRow->setSpacing(12);
    token_ = admin::field(QStringLiteral("Token"), page);
    token_->setObjectName("controlToken");
    token_->setEchoMode(QLineEdit::Password);
    connect(token_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setControlToken(text.toStdString()); });
    copyToken_ = new QPushButton(QStringLiteral("Copiar token"), page);
    copyToken_->setObjectName("copyToken");
    // The token is taken from the model, since a QLineEdit in Password mode does not copy its own
    // text to the clipboard.
    connect(copyToken_, &QPushButton::clicked, this, [this] { admin::copy(model_.controlToken()); });
    tokenRow->addWidget(token_, 1);
    tokenRow->addWidget(copyToken_);
    column.addLayout(tokenRow);

    auto* sample = new QLabel(QStringLiteral("POST /control · Authorization: Bearer <token>\n"
                                             "{\"action\":\"press\",\"target\":\"group\",\"name\":\"Câmeras\",\"source\":\"botao-1\"}\n"
                                             "Na soltura: {\"action\":\"release\",\"source\":\"botao-1\"}"),
                              page);
    sample->setObjectName("usageSample");
    sample->setFont(monospacedFont(TextStyle::caption));
    sample->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The sample contains "<token>", which automatic format detection could take for markup; plain
    // text shows it literally.
    sample->setTextFormat(Qt::PlainText);
    column.addWidget(sample);
    column.addWidget(admin::help(QStringLiteral("Ações: press, release, latch, stop. Estado: GET /status. Controle HTTP apenas na "
                                                "rede local. PTT remoto sem soltura termina após 60 s; latch permanece até encerrar."),
                                 page));
    column.addWidget(admin::divider(page));

    auto* exportRow = new QHBoxLayout;
    exportRow->setSpacing(12);
    export_ = new QPushButton(QStringLiteral("Exportar diagnóstico…"), page);
    export_->setObjectName("exportDiagnostics");
    connect(export_, &QPushButton::clicked, this, [this] { model_.exportDiagnostics(); });
    status_ = admin::text(QString(), TextStyle::callout, false, page);
    status_->setObjectName("settingsStatus");
    exportRow->addWidget(export_);
    exportRow->addWidget(status_, 1);
    column.addLayout(exportRow);

    // Created last because its callback runs refresh(), which uses nearly all the widgets above.
    // The direct call after it fills the page for the first time.
    watch_ = new ModelWatch(model_, [this] { refresh(); }, this);
    refresh();
}

// Hands over the layout, the current rows and the model's bindings, with a function that makes a
// row for an id that has none yet. A new row gets the list container as its parent, so hiding the
// container hides it too.
void ControlSettingsView::syncRows() {
    admin::syncRows(*rowList_, rows_, model_.shortcuts(),
                    [this](const QUuid& id) { return new ShortcutRow(model_, id, rowList_->parentWidget()); });
}

void ControlSettingsView::refresh() {
    syncRows();
    setShown(*rowList_->parentWidget(), !rows_.empty());
    const auto& bindings = model_.shortcuts();
    // Row and binding are matched by index, which relies on syncRows() having just left one row
    // per binding in the same order.
    for (std::size_t index = 0; index < rows_.size(); ++index) rows_[index]->refresh(bindings[index]);

    const bool running = model_.controlRunning();
    // The port and network switch lie inside this row, so they can be edited only when the control
    // is neither busy nor running. The token field lies outside it and is locked by running alone.
    admin::setEnabled(*endpoint_, !model_.controlBusy());
    setText(*port_, model_.controlPort());
    admin::setEnabled(*port_, !running);
    if (allowLAN_->isChecked() != model_.allowLAN()) allowLAN_->setChecked(model_.allowLAN());
    admin::setEnabled(*allowLAN_, !running);
    // The title names what a click will do, not the present state. The button stays enabled while
    // the control runs, as it is also the way to stop it.
    setText(*switch_, running ? "Desativar controle" : "Ativar controle");
    admin::setEnabled(*switch_, !model_.controlBusy());
    setText(*token_, model_.controlToken());
    admin::setEnabled(*token_, !running);
    setText(*status_, model_.settingsStatus());
}

}  // namespace veltrano
