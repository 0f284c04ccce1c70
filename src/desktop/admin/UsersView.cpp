/*
 * Shows the accounts of the central's configuration as a scrolling table and turns clicks and
 * typed names into calls on the model. An edit goes out through changeUser, after which refresh
 * fills the rows again from what the model holds; only names_ keeps text of the page's own, until
 * it is committed. makeRow and makeAccountCell build empty widgets, and bindRow and
 * bindAccountCell fill them for whichever account index they are given, so building comes first
 * and binding needs a configuration to be present. The password and QR sheets are separate
 * windows, which the page tracks through pointers that clear themselves when a sheet is deleted.
 */
#include "admin/UsersView.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "admin/AdminWidgets.h"
#include "admin/ConfigurationEdits.h"
#include "admin/PasswordSheet.h"
#include "admin/QRCodeSheet.h"
#include "admin/RightsGrid.h"
#include "admin/VisibleRows.h"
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

// The heading strip and the rows take their widths from the same Column, so changing a width here
// moves both together. The heading is UTF-8 and is converted with fromUtf8 where it is shown.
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
// The account column stays in view while the rest of the row scrolls sideways.
constexpr int leadingWidth = rowPadding + idColumn.width;
// One channel holds two pills: 24 + 3 + 24 = 51 pixels, which leaves 7 of the 58 to separate it
// from its neighbour. The headings, the pills and tableWidth all use this number, so they stay
// aligned.
constexpr int usersChannelWidth = 58;
constexpr QSize rightSize(24, 24);
// Tighter within a channel than between channels, so each pair reads as one.
constexpr int rightSpacing = 3;

// Wraps a control in a box exactly as wide as its column, so that it stays under its heading
// whatever its own size. The layout makes the box the parent of the content, even if the content
// was created with another parent.
QWidget* centred(QWidget* content, int width, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setFixedWidth(width);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(content, 0, Qt::AlignCenter);
    return box;
}

// A right is a pill: green or blue with a black letter when active, faint grey with a secondary
// letter when not.
constexpr RightsGrid::Look rightsLook{usersChannelWidth, rightSize, rightSpacing, 4, 10};

// The width of a whole row, account column and the padding at both ends included. The fixed
// columns add up to 710, so four channels give 20 + 4 * 58 + 710 = 962 pixels. A new column has to
// join this list as well as the header and makeRow.
int tableWidth(int channels) {
    int width = 2 * rowPadding + usersChannelWidth * channels;
    for (const Column& item : {idColumn, nameColumn, enabledColumn, adminColumn, lockChannelsColumn, lockSettingsColumn,
                               passwordColumn, accessColumn})
        width += item.width;
    return width;
}

// Rows at even places are lit a little, the others clear.
QColor rowFill(int index) { return index % 2 == 0 ? colors::withOpacity(Qt::white, 0.05) : QColor(Qt::transparent); }

// Shows a stored value without emitting toggled. With the signal let through, binding a row would
// look like a click: it would call changeUser and then refresh, which binds the rows again.
void setChecked(QCheckBox& toggle, bool on) {
    const QSignalBlocker quiet(toggle);
    toggle.setChecked(on);
}

}  // namespace

// The order matters towards the end: makeHeader has to run before refresh, which writes to
// headings_, and the table must exist before a signal can ask it to rebind.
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

    // Takes the place of present_ while there is no configuration; refresh shows exactly one of
    // the two.
    missing_ = textLabel(QStringLiteral("Crie ou carregue uma central primeiro."), TextStyle::body, this);
    column->addWidget(missing_);

    present_ = new QWidget(this);
    auto* inner = new QVBoxLayout(present_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(pageSpacing);
    table_ = new VisibleRows([this](QWidget* parent) { return makeRow(parent); },
                             [this](QWidget* row, int index) { bindRow(row, index); }, {}, present_);
    table_->setObjectName("users-table");
    table_->setFixedHeight(tableHeight);
    table_->setFrameShape(QFrame::NoFrame);
    table_->viewport()->setAutoFillBackground(false);
    table_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // The account cell and the rest of the row are separate widgets, each bound by its own
    // callback for the same index. Both take their fill from rowFill(index), so they read as one
    // stripe.
    table_->setLeadingColumn(leadingWidth, [this](QWidget* parent) { return makeAccountCell(parent); },
                             [this](QWidget* cell, int index) { bindAccountCell(cell, index); });
    // The heading of the account column: 10 pixels of left margin and a label of 100 make up the
    // 110 of leadingWidth, which puts it right above the ids.
    QWidget* corner = new QWidget;
    auto* cornerRow = new QHBoxLayout(corner);
    cornerRow->setContentsMargins(rowPadding, rowPadding, 0, rowPadding);
    auto* cornerHeading = textLabel(QString::fromUtf8(idColumn.heading), TextStyle::caption, corner, Weight::bold);
    cornerHeading->setFixedWidth(idColumn.width);
    cornerRow->addWidget(cornerHeading);
    table_->setHeader(makeHeader(), corner);
    inner->addWidget(table_);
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

    // Only a new configuration reads the accounts and channels again; the status line and the
    // password buttons follow their own changes.
    connect(&model_, &VeltranoModel::configurationChanged, this, [this] { refresh(); });
    connect(&model_, &VeltranoModel::centralStatusChanged, this,
            [this] { status_->setText(qt(shownText(model_.centralStatus()))); });
    connect(&model_, &VeltranoModel::centralBusyChanged, this, [this] {
        // bindRow reads the accounts through the configuration, so there must be one. Rebinding is
        // what updates the password buttons, which are enabled only while the central is not busy.
        if (model_.configuration()) table_->rebind();
    });
    connect(&model_, &VeltranoModel::qrInvitationChanged, this, [this] { refreshQrSheet(); });
    // The model may already hold a configuration or an invitation when the page is built, and no
    // change signal would announce those.
    refresh();
    refreshQrSheet();
}

// Both sheets are children of the window, not of the page, so they would outlive it, and the QR
// sheet's callback uses the page. The QPointers are null if a sheet has already closed and been
// deleted.
UsersView::~UsersView() {
    if (passwordSheet_) delete passwordSheet_.data();
    if (qrSheet_) delete qrSheet_.data();
}

// Besides the model's signal, the edits made on this page call this directly, so that a control
// goes back to the stored value even when the model changed nothing.
void UsersView::refresh() {
    const auto& configuration = model_.configuration();
    edit_->setEnabled(configuration.has_value());
    missing_->setVisible(!configuration);
    present_->setVisible(configuration.has_value());
    status_->setText(qt(shownText(model_.centralStatus())));
    // ids_ and channels_ keep the last shape while there is no configuration. If the same accounts
    // and channels come back, the table is only rebound and keeps its scroll position.
    if (!configuration) return;

    std::vector<std::string> ids;
    for (const auto& account : configuration->accounts) ids.push_back(account.id);
    auto channels = configuration->allGroups();
    std::vector<RightsHeadings::Heading> headings;
    for (const auto& channel : channels)
        headings.push_back({qt(shownText(channelAbbreviation(channel, configuration->abbreviations))), qt(shownText(channel))});
    headings_->setHeadings(std::move(headings));
    // The comparison includes the order: the same accounts in another order count as a new shape.
    // Both lists are replaced before setShape, because bindRow builds a row's rights from
    // channels_.
    if (ids != ids_ || channels != channels_) {
        ids_ = std::move(ids);
        channels_ = std::move(channels);
        table_->setShape(int(ids_.size()), tableWidth(int(channels_.size())));
        // A table of other accounts or channels starts again at its top-leading corner.
        table_->horizontalScrollBar()->setValue(0);
        table_->verticalScrollBar()->setValue(0);
    } else {
        // With the same accounts and channels only the values can differ, so the rows are filled
        // again in place and the scroll position stays.
        table_->rebind();
    }

    // With three of five accounts enabled the caption starts with "3/5".
    const auto enabled = std::count_if(configuration->accounts.begin(), configuration->accounts.end(),
                                       [](const Account& account) { return account.enabled; });
    count_->setText(QStringLiteral("%1/%2 habilitados").arg(enabled).arg(configuration->accounts.size()));
}

// Uses the margins, zero spacing and column widths of makeRow, so each heading stands over its
// controls. The left margin is 0 because the account column's heading is in the corner widget. It
// also creates headings_, whose contents refresh supplies.
QWidget* UsersView::makeHeader() {
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, rowPadding, rowPadding, rowPadding);
    headerRow->setSpacing(0);
    auto heading = [&](const QString& text, int width, Qt::Alignment alignment) {
        auto* label = textLabel(text, TextStyle::caption, header, Weight::bold);
        label->setFixedWidth(width);
        label->setAlignment(alignment | Qt::AlignVCenter);
        headerRow->addWidget(label);
        return label;
    };
    heading(QString::fromUtf8(nameColumn.heading), nameColumn.width, Qt::AlignLeft);
    for (const Column& item : {enabledColumn, adminColumn, lockChannelsColumn, lockSettingsColumn, passwordColumn, accessColumn})
        heading(QString::fromUtf8(item.heading), item.width, Qt::AlignHCenter)->setWordWrap(true);
    headings_ = new RightsHeadings(usersChannelWidth, textFont(TextStyle::caption, Weight::bold),
                                   header->palette().color(QPalette::WindowText), header);
    headings_->setObjectName("channelHeadings");
    headerRow->addWidget(headings_);
    headerRow->addStretch();
    return header;
}

// Builds one row with its controls connected but no account yet; bindRow gives it one, and later
// perhaps another. Nothing here may capture an account's id or index, only the widget, through
// which the current id is looked up.
QWidget* UsersView::makeRow(QWidget* parent) {
    auto* widget = new RoundedPanel(Qt::transparent, 0, parent);
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, rowPadding, rowPadding, rowPadding);
    line->setSpacing(0);
    Row row;
    row.panel = widget;
    // The controls find the account they act on when they are used: the row may show another by then.
    auto idOf = [this, widget] { return rows_.at(widget).id; };

    row.name = roundedField(QString(), widget);
    // 112 pixels of field and the 8 of spacing added after it make up the 120 of the column.
    row.name->setFixedWidth(nameColumn.width - 8);
    row.name->setToolTip(QStringLiteral("Exibido no topo do cliente e para os outros participantes (ex.: Câmera 2). Enter salva."));
    auto* nameField = row.name;
    // textEdited fires for typing only, not for text set by the program, so writing the shortened
    // text back does not call this again. The text is kept by account id rather than by row, so it
    // survives a rebind.
    connect(row.name, &QLineEdit::textEdited, this, [this, idOf, nameField](const QString& text) {
        const std::string id = idOf();
        names_[id] = leadingCharacters(text.toStdString(), ConfigurationEdit::longestShownName);
        showText(*nameField, qt(names_[id]));
    });
    // idOf returns a copy of the id, so the id stays valid even if the refresh during the commit
    // gives this row another account.
    connect(row.name, &QLineEdit::returnPressed, this, [this, idOf] { commitName(idOf()); });
    line->addWidget(row.name);
    line->addSpacing(8);

    // Builds one switch column. makeEdit turns the new state into the edit to send; the connection
    // keeps its own copy, since this helper's parameters are gone by the time someone clicks.
    auto toggle = [&](QCheckBox*& target, const char* accessible, const Column& column, auto makeEdit) {
        target = hiddenLabelSwitch(QString::fromUtf8(accessible), widget);
        // A change the model ignores (the central busy) or refuses leaves the stored value on screen.
        connect(target, &QCheckBox::toggled, this, [this, idOf, makeEdit](bool on) {
            model_.changeUser(idOf(), makeEdit(on));
            refresh();
        });
        line->addWidget(centred(target, column.width, widget));
    };
    toggle(row.enabled, "Ativo", enabledColumn, [](bool on) { return AccountEdit::enabled(on); });
    toggle(row.admin, "ADM", adminColumn, [](bool on) { return AccountEdit::admin(on); });
    toggle(row.lockChannels, "Trava canais", lockChannelsColumn, [](bool on) { return AccountEdit::lockChannels(on); });
    toggle(row.lockSettings, "Trava ajustes", lockSettingsColumn, [](bool on) { return AccountEdit::lockSettings(on); });

    row.password = new QPushButton(widget);
    connect(row.password, &QPushButton::clicked, this, [this, idOf] { openPassword(idOf()); });
    line->addWidget(centred(row.password, passwordColumn.width, widget));

    auto* access = new QWidget(widget);
    auto* accessRow = new QHBoxLayout(access);
    accessRow->setContentsMargins(0, 0, 0, 0);
    accessRow->setSpacing(4);
    row.qr = symbolButton(AdminSymbol::qrcode, colors::talkColor(), access);
    row.qr->setFixedSize(34, 32);
    row.qr->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 10px; padding: 0;"
                                         " background: rgba(255, 255, 255, 16); }"));
    row.qr->setToolTip(QStringLiteral("QR Code para entrar pelo celular"));
    // This only asks the model. The sheet itself is opened by refreshQrSheet, once the model
    // reports that its invitation changed.
    connect(row.qr, &QPushButton::clicked, this, [this, idOf] { model_.showQRCode(idOf()); });
    accessRow->addWidget(row.qr);
    row.invitation = new QPushButton(QStringLiteral("Convite…"), access);
    connect(row.invitation, &QPushButton::clicked, this, [this, idOf] {
        // exportInvitation takes no account, so the user has to be set first.
        model_.setInvitationUser(idOf());
        model_.exportInvitation();
    });
    accessRow->addWidget(row.invitation);
    line->addWidget(centred(access, accessColumn.width, widget));

    // The grid reports a channel by position, and channels_ turns that into the name the edit
    // needs. This works because bindRow builds the cells in the order of channels_. An index past
    // the end is ignored.
    row.rights = new RightsGrid(rightsLook, [this, idOf](int channel, bool talk) {
        if (channel >= int(channels_.size())) return;
        const std::string& name = channels_[std::size_t(channel)];
        model_.changeUser(idOf(), talk ? AccountEdit::toggleTalk(name) : AccountEdit::toggleListen(name));
        refresh();
    }, widget, rightsCursor_);
    // Gives the text for one pill, for example "Falar · cam2 · Palco"; the channel part is empty
    // for an index past the end.
    row.rights->describe = [this, idOf](int channel, bool talk) {
        const QString name = channel < int(channels_.size()) ? qt(shownText(channels_[std::size_t(channel)])) : QString();
        return QStringLiteral("%1 · %2 · %3").arg(talk ? QStringLiteral("Falar") : QStringLiteral("Ouvir"), qt(shownText(idOf())), name);
    };
    line->addWidget(row.rights);
    line->addStretch();
    // Stored last, when all the pointers are set. idOf and bindRow look the row up with at(),
    // which throws for a widget that is not in the map, so neither may run before this.
    rows_[widget] = row;
    return widget;
}

// Fills a row from the account at this index. It is called for rows that come into view and again
// for those already shown, so it has to set everything that can differ between two accounts or two
// states of one.
void UsersView::bindRow(QWidget* widget, int index) {
    Row& row = rows_.at(widget);
    const auto& accounts = model_.configuration()->accounts;
    // The table's row count changes only in refresh, so it can lag behind the model's accounts; a
    // row past the end is left as it is.
    if (index >= int(accounts.size())) return;
    const Account& account = accounts[std::size_t(index)];
    const QString id = qt(account.id);
    // What depends on the id alone is written only when the account changes. Binding the same
    // account again skips this block, so a field being typed in keeps its focus and its pending
    // text.
    if (row.id != account.id) {
        // The row shows another account from now on (a file loaded, an account added or removed):
        // a name being typed was the old account's, and goes with it rather than to this one.
        if (row.name->hasFocus()) {
            names_.erase(row.id);
            table_->setFocus(Qt::OtherFocusReason);
        }
        row.id = account.id;
        row.name->setPlaceholderText(id);
        const QString shownId = qt(shownText(account.id));
        row.name->setAccessibleName(QStringLiteral("Nome exibido · ") + shownId);
        row.qr->setAccessibleName(QStringLiteral("QR Code · ") + shownId);
        row.name->setObjectName(QStringLiteral("displayName:") + id);
        row.enabled->setObjectName(QStringLiteral("Ativo:") + id);
        row.admin->setObjectName(QStringLiteral("ADM:") + id);
        row.lockChannels->setObjectName(QStringLiteral("Trava canais:") + id);
        row.lockSettings->setObjectName(QStringLiteral("Trava ajustes:") + id);
        row.password->setObjectName(QStringLiteral("password:") + id);
        row.qr->setObjectName(QStringLiteral("qr:") + id);
        row.invitation->setObjectName(QStringLiteral("invitation:") + id);
        row.rights->setObjectName(QStringLiteral("rights:") + id);
    }
    row.panel->setFill(rowFill(index));
    const auto pending = names_.find(account.id);
    // Text still being typed takes precedence over the stored name. With neither, the field is
    // empty and its placeholder shows the account's id.
    showText(*row.name, pending == names_.end() ? qt(account.displayName.value_or("")) : qt(pending->second));
    setChecked(*row.enabled, account.enabled);
    setChecked(*row.admin, ConfigurationEdit::flag(account.admin));
    setChecked(*row.lockChannels, ConfigurationEdit::flag(account.lockChannels));
    setChecked(*row.lockSettings, ConfigurationEdit::flag(account.lockSettings));
    row.password->setText(account.passwordKey ? QStringLiteral("Redefinir senha…") : QStringLiteral("Definir senha…"));
    row.password->setEnabled(!model_.centralBusy());
    // Without ENABLE an account may not connect, so neither way of inviting it is offered.
    row.qr->setEnabled(account.enabled);
    row.invitation->setEnabled(account.enabled);
    std::vector<RightsGrid::Cell> cells;
    cells.reserve(channels_.size());
    const bool admin = ConfigurationEdit::flag(account.admin);
    for (const auto& channel : channels_) {
        // One cell per channel, talk first and then listen. For an administrator the talk half is
        // marked false in its second value, as ADM already talks to every channel; the listen half
        // is marked true for everyone.
        cells.push_back({{ConfigurationEdit::permissionOn(account, channel, true), !admin},
                         {ConfigurationEdit::permissionOn(account, channel, false), true}});
    }
    row.rights->setCells(std::move(cells));
}

// Makes the part of a row that stays in view. The label is remembered by cell because
// bindAccountCell is handed only the cell.
QWidget* UsersView::makeAccountCell(QWidget* parent) {
    auto* cell = new RoundedPanel(Qt::transparent, 0, parent);
    auto* line = new QHBoxLayout(cell);
    line->setContentsMargins(rowPadding, 0, 0, 0);
    auto* label = textLabel(QString(), TextStyle::body, cell);
    label->setFixedWidth(idColumn.width);
    line->addWidget(label);
    accountCells_[cell] = label;
    return cell;
}

void UsersView::bindAccountCell(QWidget* cell, int index) {
    const auto& accounts = model_.configuration()->accounts;
    if (index >= int(accounts.size())) return;
    const Account& account = accounts[std::size_t(index)];
    // The cast holds because makeAccountCell creates each of these cells as a RoundedPanel. The
    // fill comes before the early return below, since the same account can move to a place of the
    // other shade.
    static_cast<RoundedPanel*>(cell)->setFill(rowFill(index));
    QLabel* label = accountCells_.at(cell);
    const QString fullId = qt(shownText(account.id));
    const QString shownId = label->fontMetrics().elidedText(fullId, Qt::ElideRight, idColumn.width - 6);
    // The text alone would not prove that the cell is up to date: two long ids with the same
    // beginning can be shortened to the same text. The object name carries the full id and tells
    // them apart, so the tooltip is not left showing the other one.
    if (label->text() == shownId && cell->objectName() == QStringLiteral("account:") + qt(account.id)) return;
    cell->setObjectName(QStringLiteral("account:") + qt(account.id));
    label->setText(shownId);
    // Only a shortened id needs the tooltip; an empty one clears what the cell's previous account
    // left.
    label->setToolTip(shownId != fullId ? fullId : QString());
}

// Return without any typing finds nothing pending and sends nothing to the model.
void UsersView::commitName(const std::string& id) {
    const auto pending = names_.find(id);
    if (pending == names_.end()) return;
    const std::string text = trimmed(pending->second);
    // Removed before the model is called: bindRow prefers pending text, so a refresh would
    // otherwise keep showing what was typed instead of the stored name. The trimmed copy is taken
    // first because erasing ends the entry's life.
    names_.erase(pending);
    model_.changeUser(id, AccountEdit::displayName(text));
    // Whether or not the model took it, the field shows what is stored.
    refresh();
}

// At most one password sheet is open: asking for another account replaces the current one. show()
// returns at once, and closing the sheet deletes it, which clears passwordSheet_.
void UsersView::openPassword(const std::string& id) {
    if (passwordSheet_) delete passwordSheet_.data();
    passwordSheet_ = new PasswordSheet(model_, id, window());
    passwordSheet_->setAttribute(Qt::WA_DeleteOnClose);
    passwordSheet_->show();
}

// Makes the sheet follow the model: an invitation without a sheet opens one, and a sheet without
// an invitation is closed. To open or dismiss it from elsewhere, change the model's invitation
// rather than the dialog.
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
            // When the sheet closes because the invitation was cleared, there is nothing left to
            // clear. The check keeps that path from setting the model a second time.
            if (model_.qrInvitation()) model_.setQrInvitation(std::nullopt);
        });
        qrSheet_ = sheet;
        sheet->show();
    } else if (!invitation && qrSheet_) {
        // Closing also deletes the dialog, through WA_DeleteOnClose, and the QPointer then becomes
        // null, so the next invitation builds a new sheet.
        qrSheet_->close();
    }
}

}  // namespace veltrano
