#include "admin/UsersView.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "admin/AdminWidgets.h"
#include "admin/ConfigurationEdits.h"
#include "admin/PasswordSheet.h"
#include "admin/QRCodeSheet.h"
#include "app/AccountEdits.h"
#include "app/VeltranoModel.h"
#include "protocol/TextRules.h"
#include "style/Palette.h"
#include "style/RoundedPanel.h"

namespace veltrano {

namespace {

constexpr int pageSpacing = 18;
constexpr int tableHeight = 300;
constexpr int rowPadding = 10;

struct Column {
    const char* heading;
    int width;
};
// Narrow enough that at the window's usual width the rights of four channels show beside the
// account's own columns (more scroll into view): the ids elide, the flag headings wrap, the
// buttons keep their whole labels, a channel holds just its two buttons.
constexpr Column idColumn{"User Name", 100};
constexpr Column nameColumn{"Nome exibido", 120};
constexpr Column enabledColumn{"ENABLE", 54};
constexpr Column adminColumn{"ADM", 40};
constexpr Column lockChannelsColumn{"TRAVA CANAIS", 56};
constexpr Column lockSettingsColumn{"TRAVA AJUSTES", 58};
constexpr Column passwordColumn{"Senha", 150};
constexpr Column accessColumn{"Arquivo de acesso", 132};
constexpr int usersChannelWidth = 58;
constexpr QSize rightSize(24, 24);
// Tighter within a channel than between channels, so each pair reads as one.
constexpr int rightSpacing = 3;

QWidget* centred(QWidget* content, int width, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setFixedWidth(width);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(content, 0, Qt::AlignCenter);
    return box;
}

// The talk ("F") or listen ("O") cell: green or blue with a black letter when active, faint grey
// with a secondary letter when not.
void paintRight(QPushButton& button, bool talk, bool active) {
    const QColor fill = active ? (talk ? colors::green() : colors::listenColor()) : colors::withOpacity(colors::gray(), 0.15);
    const QColor text = active ? QColor(Qt::black) : colors::secondaryText();
    const QString sheet = QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 4px;"
                                         " font-weight: bold; font-size: 10px; padding: 0; }")
                              .arg(fill.name(QColor::HexArgb), text.name(QColor::HexArgb));
    if (button.styleSheet() != sheet) button.setStyleSheet(sheet);
    button.setProperty("active", active);
}

void setChecked(QCheckBox& toggle, bool on) {
    const QSignalBlocker quiet(toggle);
    toggle.setChecked(on);
}

}  // namespace

UsersView::UsersView(VeltranoModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName("usersView");
    auto* column = new QVBoxLayout(this);
    column->setSpacing(pageSpacing);

    auto* header = new QHBoxLayout;
    header->addWidget(textLabel(QStringLiteral("Users · Cadastro de usuários"), TextStyle::title2, this, Weight::bold));
    header->addStretch();
    edit_ = new QPushButton(QStringLiteral("Adicionar / editar usuários…"), this);
    edit_->setObjectName("editUsers");
    connect(edit_, &QPushButton::clicked, this, [this] { model_.editCentral(); });
    header->addWidget(edit_);
    column->addLayout(header);

    column->addWidget(helpLabel(
        QStringLiteral("ENABLE autoriza a conexão. ADM fala com todos os canais e usuários e ganha Chamada prioritária e "
                       "Limpar canal no cliente. TRAVA CANAIS fixa falar/ouvir; TRAVA AJUSTES esconde as configurações do "
                       "cliente. Falar e Ouvir são independentes."),
        TextStyle::callout, this));

    missing_ = textLabel(QStringLiteral("Crie ou carregue uma central primeiro."), TextStyle::body, this);
    column->addWidget(missing_);

    present_ = new QWidget(this);
    auto* inner = new QVBoxLayout(present_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(pageSpacing);
    scroll_ = new QScrollArea(present_);
    scroll_->setObjectName("users-table");
    scroll_->setFixedHeight(tableHeight);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(false);
    scroll_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    inner->addWidget(scroll_);
    count_ = textLabel(QString(), TextStyle::caption, present_);
    count_->setObjectName("enabledCount");
    inner->addWidget(count_);
    inner->addWidget(helpLabel(QStringLiteral("Os convites usam o endereço e o modo local/internet definidos na aba Central. As "
                                              "alterações são salvas nesta máquina e, com a central ligada, chegam à equipe na hora."),
                               TextStyle::caption, present_));
    column->addWidget(present_);

    status_ = helpLabel(QString(), TextStyle::caption, this);
    status_->setObjectName("centralStatus");
    // It may quote the names of a loaded file: wrapped to the page's width, never widening it.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(status_);
    column->addStretch();

    for (auto signal : {&VeltranoModel::configurationChanged, &VeltranoModel::centralStatusChanged,
                        &VeltranoModel::centralBusyChanged})
        connect(&model_, signal, this, [this] { refresh(); });
    connect(&model_, &VeltranoModel::qrInvitationChanged, this, [this] { refreshQrSheet(); });
    refresh();
    refreshQrSheet();
}

UsersView::~UsersView() {
    if (passwordSheet_) delete passwordSheet_.data();
    if (qrSheet_) delete qrSheet_.data();
}

void UsersView::refresh() {
    const auto& configuration = model_.configuration();
    edit_->setEnabled(configuration.has_value());
    missing_->setVisible(!configuration);
    present_->setVisible(configuration.has_value());
    status_->setText(qt(shownText(model_.centralStatus())));
    if (!configuration) return;

    std::vector<std::string> ids;
    for (const auto& account : configuration->accounts) ids.push_back(account.id);
    const auto channels = configuration->allGroups();
    std::map<std::string, std::string> headings;
    for (const auto& channel : channels) headings[channel] = channelAbbreviation(channel, configuration->abbreviations);
    if (!table_ || ids != builtIds_ || channels != builtChannels_ || headings != builtHeadings_) {
        builtIds_ = ids;
        builtChannels_ = channels;
        builtHeadings_ = headings;
        rebuildTable();
    }
    for (const auto& account : configuration->accounts) updateRow(rowsById_.at(account.id), account);

    const auto enabled = std::count_if(configuration->accounts.begin(), configuration->accounts.end(),
                                       [](const Account& account) { return account.enabled; });
    count_->setText(QStringLiteral("%1/%2 habilitados").arg(enabled).arg(configuration->accounts.size()));
}

void UsersView::rebuildTable() {
    rowsById_.clear();
    auto* table = new QWidget;
    table->setObjectName("usersTable");
    rows_ = new QVBoxLayout(table);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    rows_->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QWidget(table);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(rowPadding, rowPadding, rowPadding, rowPadding);
    headerRow->setSpacing(0);
    auto heading = [&](const QString& text, int width, Qt::Alignment alignment) {
        auto* label = textLabel(text, TextStyle::caption, header, Weight::bold);
        label->setFixedWidth(width);
        label->setAlignment(alignment | Qt::AlignVCenter);
        headerRow->addWidget(label);
        return label;
    };
    heading(QString::fromUtf8(idColumn.heading), idColumn.width, Qt::AlignLeft);
    heading(QString::fromUtf8(nameColumn.heading), nameColumn.width, Qt::AlignLeft);
    for (const Column& item : {enabledColumn, adminColumn, lockChannelsColumn, lockSettingsColumn, passwordColumn, accessColumn})
        heading(QString::fromUtf8(item.heading), item.width, Qt::AlignHCenter)->setWordWrap(true);
    for (const auto& channel : builtChannels_)
        heading(qt(shownText(builtHeadings_.at(channel))), usersChannelWidth, Qt::AlignHCenter)->setToolTip(qt(shownText(channel)));
    rows_->addWidget(header);

    const auto& accounts = model_.configuration()->accounts;
    for (int position = 0; position < int(accounts.size()); ++position) buildRow(accounts[std::size_t(position)], position);

    // The old table may hold the button whose press changed the shape: it goes on the next turn.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    scroll_->setWidget(table);
    table_ = table;
    scroll_->horizontalScrollBar()->setValue(0);
    scroll_->verticalScrollBar()->setValue(0);
}

void UsersView::buildRow(const Account& account, int position) {
    const std::string id = account.id;
    auto* widget = new RoundedPanel(position % 2 == 0 ? colors::withOpacity(Qt::white, 0.05) : QColor(Qt::transparent), 0,
                                    rows_->parentWidget());
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(rowPadding, rowPadding, rowPadding, rowPadding);
    line->setSpacing(0);
    Row row;
    row.widget = widget;

    auto* idLabel = textLabel(QString(), TextStyle::body, widget);
    idLabel->setFixedWidth(idColumn.width);
    const QString fullId = qt(shownText(id));
    const QString shownId = idLabel->fontMetrics().elidedText(fullId, Qt::ElideRight, idColumn.width - 6);
    idLabel->setText(shownId);
    if (shownId != fullId) idLabel->setToolTip(fullId);
    line->addWidget(idLabel);

    row.name = roundedField(qt(id), widget);
    row.name->setObjectName(QStringLiteral("displayName:") + qt(id));
    row.name->setFixedWidth(nameColumn.width - 8);
    row.name->setToolTip(QStringLiteral("Exibido no topo do cliente e para os outros participantes (ex.: Câmera 2). Enter salva."));
    auto* nameField = row.name;
    connect(row.name, &QLineEdit::textEdited, this, [this, id, nameField](const QString& text) {
        names_[id] = leadingCharacters(text.toStdString(), ConfigurationEdit::longestShownName);
        showText(*nameField, qt(names_[id]));
    });
    connect(row.name, &QLineEdit::returnPressed, this, [this, id] { commitName(id); });
    line->addWidget(row.name);
    line->addSpacing(8);

    auto toggle = [&](QCheckBox*& target, const char* accessible, const Column& column, auto makeEdit) {
        target = hiddenLabelSwitch(QString::fromUtf8(accessible), widget);
        target->setObjectName(QString::fromUtf8(accessible) + QStringLiteral(":") + qt(id));
        // A change the model ignores (the central busy) or refuses leaves the stored value on screen.
        connect(target, &QCheckBox::toggled, this, [this, id, makeEdit](bool on) {
            model_.changeUser(id, makeEdit(on));
            refresh();
        });
        line->addWidget(centred(target, column.width, widget));
    };
    toggle(row.enabled, "Ativo", enabledColumn, [](bool on) { return AccountEdit::enabled(on); });
    toggle(row.admin, "ADM", adminColumn, [](bool on) { return AccountEdit::admin(on); });
    toggle(row.lockChannels, "Trava canais", lockChannelsColumn, [](bool on) { return AccountEdit::lockChannels(on); });
    toggle(row.lockSettings, "Trava ajustes", lockSettingsColumn, [](bool on) { return AccountEdit::lockSettings(on); });

    row.password = new QPushButton(widget);
    row.password->setObjectName(QStringLiteral("password:") + qt(id));
    connect(row.password, &QPushButton::clicked, this, [this, id] { openPassword(id); });
    line->addWidget(centred(row.password, passwordColumn.width, widget));

    auto* access = new QWidget(widget);
    auto* accessRow = new QHBoxLayout(access);
    accessRow->setContentsMargins(0, 0, 0, 0);
    accessRow->setSpacing(4);
    row.qr = symbolButton(AdminSymbol::qrcode, colors::talkColor(), access);
    row.qr->setObjectName(QStringLiteral("qr:") + qt(id));
    row.qr->setFixedSize(34, 32);
    row.qr->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 10px; padding: 0;"
                                         " background: rgba(255, 255, 255, 16); }"));
    row.qr->setToolTip(QStringLiteral("QR Code para entrar pelo celular"));
    connect(row.qr, &QPushButton::clicked, this, [this, id] { model_.showQRCode(id); });
    accessRow->addWidget(row.qr);
    row.invitation = new QPushButton(QStringLiteral("Convite…"), access);
    row.invitation->setObjectName(QStringLiteral("invitation:") + qt(id));
    connect(row.invitation, &QPushButton::clicked, this, [this, id] {
        model_.setInvitationUser(id);
        model_.exportInvitation();
    });
    accessRow->addWidget(row.invitation);
    line->addWidget(centred(access, accessColumn.width, widget));

    for (const auto& channel : builtChannels_) {
        auto* pair = new QWidget(widget);
        auto* buttons = new QHBoxLayout(pair);
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->setSpacing(rightSpacing);
        QPushButton* made[2];
        for (const bool talk : {true, false}) {
            auto* button = new QPushButton(talk ? QStringLiteral("F") : QStringLiteral("O"), pair);
            button->setObjectName(QString(talk ? "talk:" : "listen:") + qt(id) + ":" + qt(channel));
            button->setFixedSize(rightSize);
            connect(button, &QPushButton::clicked, this, [this, id, channel, talk] {
                model_.changeUser(id, talk ? AccountEdit::toggleTalk(channel) : AccountEdit::toggleListen(channel));
                refresh();
            });
            buttons->addWidget(button);
            made[talk ? 0 : 1] = button;
        }
        row.rights[channel] = {made[0], made[1]};
        line->addWidget(centred(pair, usersChannelWidth, widget));
    }
    rows_->addWidget(widget);
    rowsById_[id] = row;
}

void UsersView::updateRow(Row& row, const Account& account) {
    const auto pending = names_.find(account.id);
    if (pending == names_.end()) showText(*row.name, qt(account.displayName.value_or("")));
    setChecked(*row.enabled, account.enabled);
    setChecked(*row.admin, ConfigurationEdit::flag(account.admin));
    setChecked(*row.lockChannels, ConfigurationEdit::flag(account.lockChannels));
    setChecked(*row.lockSettings, ConfigurationEdit::flag(account.lockSettings));
    row.password->setText(account.passwordKey ? QStringLiteral("Redefinir senha…") : QStringLiteral("Definir senha…"));
    row.password->setEnabled(!model_.centralBusy());
    row.qr->setEnabled(account.enabled);
    row.invitation->setEnabled(account.enabled);
    for (auto& [channel, buttons] : row.rights) {
        paintRight(*buttons.first, true, ConfigurationEdit::permissionOn(account, channel, true));
        paintRight(*buttons.second, false, ConfigurationEdit::permissionOn(account, channel, false));
        buttons.first->setEnabled(!ConfigurationEdit::flag(account.admin));
    }
}

void UsersView::commitName(const std::string& id) {
    const auto pending = names_.find(id);
    if (pending == names_.end()) return;
    const std::string text = trimmed(pending->second);
    names_.erase(pending);
    model_.changeUser(id, AccountEdit::displayName(text));
    // Whether or not the model took it, the field shows what is stored.
    refresh();
}

void UsersView::openPassword(const std::string& id) {
    if (passwordSheet_) delete passwordSheet_.data();
    passwordSheet_ = new PasswordSheet(model_, id, window());
    passwordSheet_->setAttribute(Qt::WA_DeleteOnClose);
    passwordSheet_->show();
}

void UsersView::refreshQrSheet() {
    const auto& invitation = model_.qrInvitation();
    if (invitation && !qrSheet_) {
        auto* sheet = new QDialog(window());
        sheet->setObjectName("qrSheet");
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        QPalette palette = sheet->palette();
        palette.setColor(QPalette::Window, colors::panel());
        sheet->setPalette(palette);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QRCodeSheet(invitation->user, invitation->link, [this] { model_.setQrInvitation(std::nullopt); }, sheet));
        // Dismissed in any other way, the sheet is gone for the model too.
        connect(sheet, &QDialog::finished, this, [this] {
            if (model_.qrInvitation()) model_.setQrInvitation(std::nullopt);
        });
        qrSheet_ = sheet;
        sheet->show();
    } else if (!invitation && qrSheet_) {
        qrSheet_->close();
    }
}

}  // namespace veltrano
