/*
 * Collects the address, user name and password for a sign-in and runs it without blocking the
 * window. The members hold the state: edits and discovered centrals change them, most changes are
 * written to the settings store at once, and refresh() then brings the widgets in line.
 * connectNow() checks the address and starts makeInvitation, whose future poll() checks on a timer
 * until it yields an invitation for onConnect_ or an error to show. Discovery of local centrals
 * runs while the panel is shown. Cancelling, hiding or destroying the panel abandons a pending
 * attempt.
 */
#include "ui/LoginPanel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <chrono>
#include <thread>

#include "client/PasswordLogin.h"
#include "protocol/TextRules.h"
#include "style/ElidedLabel.h"
#include "style/Icons.h"
#include "style/Palette.h"
#include "style/SoftButtonStyle.h"
#include "style/SoftStyle.h"
#include "style/TextStyle.h"
#include "ui/PreviewRendering.h"
#include "ui/ViewText.h"

namespace veltrano {

namespace {

// These words are also what the store holds under modeKey, so renaming one would lose a saved
// choice.
constexpr const char* localMode = "local";
constexpr const char* internetMode = "internet";
constexpr int pollMilliseconds = 50;
constexpr int fieldSymbolSize = 16;
constexpr int pickerCharacters = 16;
constexpr int errorLines = 3;

// The fallback stands in only for a key that is absent; a value that was stored comes back as it
// is.
std::string stored(const QSettings& store, const char* key, const char* fallback) {
    const QVariant value = store.value(QString::fromUtf8(key));
    return value.isValid() ? value.toString().toStdString() : std::string(fallback);
}

QLineEdit* field(const char* placeholder, QWidget* parent) {
    auto* line = new QLineEdit(parent);
    line->setPlaceholderText(QString::fromUtf8(placeholder));
    // A placeholder goes once something is typed; the field keeps its name for a screen reader.
    line->setAccessibleName(QString::fromUtf8(placeholder));
    applyRoundedField(*line);
    return line;
}

// Adding the line to the row's layout makes the row its parent, whatever parent it was created
// with.
QWidget* withSymbol(Symbol symbol, QLineEdit* line, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new SymbolView(symbol, colors::secondaryText(), fieldSymbolSize, row));
    layout->addWidget(line, 1);
    return row;
}

// A future of std::async blocks whoever destroys it until its work ends: an abandoned sign-in is
// waited for on a thread of its own, never on the window's.
void abandon(std::future<Invitation> future) {
    // The future moves into the thread, and its result or exception is dropped there. Nothing of
    // the panel is captured, so the thread may outlive it.
    std::thread([future = std::move(future)]() mutable { future.wait(); }).detach();
}

}  // namespace

// Accepts plain decimal digits with an optional leading plus, from 1 to 65535: "+443" and "0443"
// both give 443, while "0", "44 3" and "65536" give nothing.
std::optional<std::uint16_t> LoginPanel::portFrom(const std::string& text) {
    std::size_t start = !text.empty() && text.front() == '+' ? 1 : 0;
    // Catches both an empty text and a lone plus sign.
    if (start == text.size()) return std::nullopt;
    unsigned long value = 0;
    for (std::size_t index = start; index < text.size(); ++index) {
        const char digit = text[index];
        if (digit < '0' || digit > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(digit - '0');
        // Checked after each digit, so the value never grows past 655359 before it is refused and
        // a long run of digits cannot overflow.
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

LoginPanel::LoginPanel(QSettings& store, OnConnect onConnect, QWidget* parent)
    : QWidget(parent), store_(store), onConnect_(std::move(onConnect)) {
    setObjectName("LoginPanel");
    // connectNow() calls whatever function this member holds; by default that is the password
    // login.
    makeInvitation = [](std::string user, std::string password, std::string host, std::uint16_t port, bool internet) {
        return PasswordLogin::invitation(std::move(user), std::move(password), std::move(host), port, internet);
    };
    // The stored values are loaded before build(), which copies them into the fields. A stored
    // mode other than "internet" acts as local, because the code tests only for internetMode.
    mode_ = stored(store_, modeKey, localMode);
    localHost_ = stored(store_, localHostKey, "");
    localPort_ = stored(store_, localPortKey, "49640");
    internetHost_ = stored(store_, internetHostKey, "");
    internetPort_ = stored(store_, internetPortKey, "443");
    user_ = stored(store_, userKey, "");

    attemptPoll_.setInterval(pollMilliseconds);
    connect(&attemptPoll_, &QTimer::timeout, this, [this] { poll(); });
    connect(&discovery_, &LocalCentrals::entriesChanged, this, [this] { entriesPublished(discovery_.entries()); });
    build();
    refresh();
}

// A sign-in still running goes to a thread of its own, so destroying the panel does not wait for
// the network.
LoginPanel::~LoginPanel() {
    discovery_.stop();
    dropAttempt();
}

// Creates the widgets and connections once. What is shown, selected or enabled is left to
// refresh(), so build() has to run before the first refresh().
void LoginPanel::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Entrar na sua equipe"), this);
    title->setFont(textFont(TextStyle::title3, Weight::bold));
    column->addWidget(title);

    auto* modes = new QHBoxLayout;
    modes->setSpacing(8);
    localButton_ = new QPushButton(QStringLiteral("Local"), this);
    localButton_->setObjectName("modeLocal");
    SoftButtonStyle::setSymbol(*localButton_, Symbol::wifi);
    internetButton_ = new QPushButton(QStringLiteral("Internet"), this);
    internetButton_->setObjectName("modeInternet");
    SoftButtonStyle::setSymbol(*internetButton_, Symbol::globe);
    connect(localButton_, &QPushButton::clicked, this, [this] { setMode(localMode); });
    connect(internetButton_, &QPushButton::clicked, this, [this] { setMode(internetMode); });
    modes->addWidget(localButton_);
    modes->addWidget(internetButton_);
    modes->addStretch();
    column->addLayout(modes);

    auto* status = new QHBoxLayout;
    picker_ = new QComboBox(this);
    picker_->setObjectName("centralPicker");
    picker_->setAccessibleName(QStringLiteral("Central"));
    // A central names itself on the network: its name never sets the picker's width.
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker_->setMinimumContentsLength(pickerCharacters);
    // activated fires only when the operator picks an entry, so setCurrentIndex() in refresh()
    // does not come back here as a choice.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        choose(picker_->itemData(index).toString().toStdString());
    });
    statusText_ = new QLabel(this);
    statusText_->setObjectName("loginStatus");
    statusText_->setWordWrap(true);
    statusText_->setFont(textFont(TextStyle::callout));
    setTextColor(*statusText_, colors::secondaryText());
    auto* pickerLabel = new QLabel(QStringLiteral("Central"), this);
    pickerLabel->setObjectName("centralPickerLabel");
    status->addWidget(pickerLabel);
    status->addWidget(picker_, 1);
    status->addWidget(statusText_, 1);
    column->addLayout(status);

    userField_ = field("Seu usuário", this);
    userField_->setObjectName("loginUser");
    userField_->setText(qt(user_));
    // textEdited fires for typing but not for setText(), so refresh() can write the field without
    // starting another round.
    connect(userField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        user_ = text.toStdString();
        store(userKey, user_);
        refresh();
    });
    column->addWidget(withSymbol(Symbol::person, userField_, this));

    passwordField_ = field("Sua senha", this);
    passwordField_->setObjectName("loginPassword");
    passwordField_->setEchoMode(QLineEdit::Password);
    // Unlike the user name, the password is copied to neither a member nor the store: the field is
    // its only place until connectNow() reads it.
    connect(passwordField_, &QLineEdit::textEdited, this, [this] { refresh(); });
    connect(passwordField_, &QLineEdit::returnPressed, this, [this] { connectNow(); });
    column->addWidget(withSymbol(Symbol::lock, passwordField_, this));

    settingsToggle_ = new QPushButton(QStringLiteral("Configurações de conexão"), this);
    settingsToggle_->setObjectName("connectionSettings");
    connect(settingsToggle_, &QPushButton::clicked, this, [this] { setSettingsOpen(!settingsOpen_); });
    auto* toggleRow = new QHBoxLayout;
    toggleRow->addWidget(settingsToggle_);
    toggleRow->addStretch();
    column->addLayout(toggleRow);

    settingsBox_ = new QWidget(this);
    auto* settingsColumn = new QVBoxLayout(settingsBox_);
    settingsColumn->setContentsMargins(0, 0, 0, 0);
    localSettings_ = new QWidget(settingsBox_);
    auto* localForm = new QFormLayout(localSettings_);
    localForm->setContentsMargins(0, 0, 0, 0);
    localHostField_ = field("Endereço local da central", localSettings_);
    localHostField_->setObjectName("localHost");
    localPortField_ = field("Porta da central", localSettings_);
    localPortField_->setObjectName("localPort");
    auto* searchAgain = new QPushButton(QStringLiteral("Procurar novamente"), localSettings_);
    searchAgain->setObjectName("searchAgain");
    connect(searchAgain, &QPushButton::clicked, this, [this] { discovery_.start(); });
    localForm->addRow(QStringLiteral("Endereço local da central"), localHostField_);
    localForm->addRow(QStringLiteral("Porta da central"), localPortField_);
    localForm->addRow(QString(), searchAgain);
    internetSettings_ = new QWidget(settingsBox_);
    auto* internetForm = new QFormLayout(internetSettings_);
    internetForm->setContentsMargins(0, 0, 0, 0);
    internetHostField_ = field("Endereço HTTPS da sua ponte", internetSettings_);
    internetHostField_->setObjectName("internetHost");
    internetPortField_ = field("Porta HTTPS", internetSettings_);
    internetPortField_->setObjectName("internetPort");
    internetForm->addRow(QStringLiteral("Endereço HTTPS da sua ponte"), internetHostField_);
    internetForm->addRow(QStringLiteral("Porta HTTPS"), internetPortField_);
    // Ties a field to its member and its store key. The handler keeps a reference to the member,
    // not to a local, so it stays valid after build() returns; the key is kept as a bare pointer
    // and must outlive the panel. The member's address is what tells the local fields from the
    // internet ones.
    const auto bind = [this](QLineEdit* line, std::string& value, const char* key) {
        line->setText(qt(value));
        connect(line, &QLineEdit::textEdited, this, [this, &value, key](const QString& text) {
            value = text.toStdString();
            store(key, value);
            // Typed over: the address is the operator's now, and no discovered central takes it.
            if (&value == &localHost_ || &value == &localPort_) {
                fieldsFromList_ = false;
                selected_.clear();
            }
            refresh();
        });
    };
    bind(localHostField_, localHost_, localHostKey);
    bind(localPortField_, localPort_, localPortKey);
    bind(internetHostField_, internetHost_, internetHostKey);
    bind(internetPortField_, internetPort_, internetPortKey);
    settingsColumn->addWidget(localSettings_);
    settingsColumn->addWidget(internetSettings_);
    auto* note = new QLabel(
        QStringLiteral("Use o endereço fornecido pela sua empresa. Os dados de conexão ficam salvos neste aparelho."),
        settingsBox_);
    note->setWordWrap(true);
    note->setFont(textFont(TextStyle::caption));
    setTextColor(*note, colors::secondaryText());
    settingsColumn->addWidget(note);
    column->addWidget(settingsBox_);

    // What went wrong may quote what a central answered: a few lines at most, never wider than the form.
    errorText_ = new ElidedLabel(this, errorLines);
    errorText_->setObjectName("loginError");
    errorText_->setFont(textFont(TextStyle::callout));
    setTextColor(*errorText_, colors::red());
    column->addWidget(errorText_);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    progress_ = new QProgressBar(this);
    // An empty range makes the bar a busy indicator, since the length of a sign-in is not known.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(80, 6);
    cancelButton_ = new QPushButton(QStringLiteral("Cancelar"), this);
    cancelButton_->setObjectName("loginCancel");
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });
    enterButton_ = new QPushButton(QStringLiteral("Entrar"), this);
    enterButton_->setObjectName("loginEnter");
    SoftButtonStyle::setSymbol(*enterButton_, Symbol::arrowRight);
    connect(enterButton_, &QPushButton::clicked, this, [this] { connectNow(); });
    actions->addWidget(progress_);
    actions->addWidget(cancelButton_);
    actions->addWidget(enterButton_);
    column->addLayout(actions);
}

// Brings the widgets in line with the members and changes none of them, so it can be called after
// any change. Code that alters the state has to call it, or the form keeps showing the old one.
void LoginPanel::refresh() {
    const bool internet = mode_ == internetMode;
    SoftButtonStyle::setKind(*localButton_, internet ? "" : "selected");
    SoftButtonStyle::setKind(*internetButton_, internet ? "selected" : "");

    const auto& entries = entries_;
    // The picker and the status text share one place: the picker appears only in local mode with
    // at least one central found.
    const bool picking = !internet && !entries.empty();
    setShown(*picker_, picking);
    // The label is found by the object name given in build(), and the result is used unchecked, so
    // the two names must stay equal.
    setShown(*findChild<QLabel*>("centralPickerLabel"), picking);
    setShown(*statusText_, !picking);
    if (picking) {
        // Rebuilt only when the list itself changed, so an open picker is not disturbed.
        bool same = picker_->count() == static_cast<int>(entries.size()) + 1;
        for (std::size_t index = 0; same && index < entries.size(); ++index) {
            same = picker_->itemData(static_cast<int>(index) + 1).toString().toStdString() == entries[index].id &&
                   picker_->itemText(static_cast<int>(index) + 1) == showable(entries[index].name);
        }
        if (!same) {
            // Clearing also loses the current row, which is why the selection is restored from
            // selected_ afterwards.
            picker_->clear();
            picker_->addItem(QStringLiteral("Escolha a central"), QString());
            for (const auto& entry : entries) picker_->addItem(showable(entry.name), qt(entry.id));
        }
        // findData() gives -1 when the selected central is no longer listed; the picker then falls
        // back to the prompt.
        const int chosen = picker_->findData(qt(selected_));
        picker_->setCurrentIndex(chosen < 0 ? 0 : chosen);
    } else if (internet) {
        setText(*statusText_, internetHost_.empty() ? std::string("Configure o endereço da sua empresa para começar.")
                                                    : "Servidor: " + internetHost_);
    } else {
        setText(*statusText_, "Procurando centrais na rede… Você também pode informar o endereço em Configurações.");
    }

    // Addresses taken from a discovered central, rather than typed, reach the fields here.
    setText(*userField_, user_);
    setText(*localHostField_, localHost_);
    setText(*localPortField_, localPort_);
    setText(*internetHostField_, internetHost_);
    setText(*internetPortField_, internetPort_);

    SoftButtonStyle::setSymbol(*settingsToggle_, settingsOpen_ ? Symbol::chevronDown : Symbol::chevronRight);
    setShown(*settingsBox_, settingsOpen_);
    setShown(*localSettings_, !internet);
    setShown(*internetSettings_, internet);

    setText(*errorText_, error_);
    setShown(*errorText_, !error_.empty());

    setShown(*progress_, busy_);
    setShown(*cancelButton_, busy_);
    setShown(*enterButton_, !busy_);
    // The user name is trimmed for this test but the password is not: spaces count as a password.
    enterButton_->setEnabled(!trimmed(user_).empty() && !passwordField_->text().isEmpty());
}

// Called as soon as a value changes, so the form has no saving step of its own.
void LoginPanel::store(const char* key, const std::string& value) {
    store_.setValue(QString::fromUtf8(key), qt(value));
}

void LoginPanel::setSettingsOpen(bool open) {
    settingsOpen_ = open;
    refresh();
}

// Choosing the current mode again only refreshes and keeps the error on show; a real change clears
// it, since it belonged to the other mode's attempt.
void LoginPanel::setMode(const std::string& mode) {
    if (mode != mode_) {
        mode_ = mode;
        store(modeKey, mode_);
        error_.clear();
        // Internet mode cannot sign in without a host, so the box with that field is opened
        // straight away.
        if (mode_ == internetMode && internetHost_.empty()) settingsOpen_ = true;
    }
    refresh();
}

void LoginPanel::entriesPublished(const std::vector<LocalCentrals::Entry>& entries) {
    entries_ = entries;
    // The one central on the network is chosen for the operator, but never over an address the
    // operator typed: a central of this network may not be the one they mean (another site's, a
    // central reached through a tunnel), and the typed address is kept for the next start too.
    if (entries.size() == 1) {
        const auto& only = entries.front();
        // An address that already equals the only central is taken as well, which marks that
        // central as selected and its address as coming from the list.
        const bool same = localHost_ == only.host && localPort_ == std::to_string(only.port);
        if (trimmed(localHost_).empty() || fieldsFromList_ || same) take(only);
    }
    refresh();
}

// An explicit pick replaces even a typed address, unlike the automatic choice in
// entriesPublished(). An id that matches no entry changes only the selection and leaves the
// address alone.
void LoginPanel::choose(const std::string& id) {
    selected_ = id;
    for (const auto& entry : entries_) {
        if (entry.id == id) take(entry);
    }
    refresh();
}

// fieldsFromList_ marks the address as one that a later discovery may replace, for example when
// the only central moves to another port; typing in either local field clears the mark. The
// address is stored too, so the next start has it before anything is discovered.
void LoginPanel::take(const LocalCentrals::Entry& entry) {
    selected_ = entry.id;
    fieldsFromList_ = true;
    localHost_ = entry.host;
    localPort_ = std::to_string(entry.port);
    store(localHostKey, localHost_);
    store(localPortKey, localPort_);
}

void LoginPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, such as a restored window, and discovery
    // was not stopped for it. A preview does not search the network.
    if (event->spontaneous() || inPreviewMode()) return;
    discovery_.start();
    if (mode_ == internetMode && internetHost_.empty()) setSettingsOpen(true);
}

void LoginPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising the window is spontaneous too, so it leaves discovery and a running sign-in
    // alone; both end only when the program itself hides the panel.
    if (event->spontaneous()) return;
    discovery_.stop();
    if (attempt_) cancel();
}

void LoginPanel::connectNow() {
    const std::string password = passwordField_->text().toStdString();
    // Enter is hidden during an attempt, but Return in the password field still leads here, so
    // busy_ is what prevents a second attempt.
    if (busy_ || password.empty()) return;
    const bool internet = mode_ == internetMode;
    // Spaces around the host are forgiven; portFrom() refuses them in the port.
    const std::string host = trimmed(internet ? internetHost_ : localHost_);
    const auto port = portFrom(internet ? internetPort_ : localPort_);
    if (host.empty() || !port) {
        // The box is opened so that the field to correct is in sight along with the message.
        settingsOpen_ = true;
        error_ = addressMessage;
        refresh();
        return;
    }
    busy_ = true;
    error_.clear();
    // The current values are handed over here, so edits made while the attempt runs do not affect
    // it.
    attempt_ = makeInvitation(user_, password, host, *port, internet);
    attemptPoll_.start();
    refresh();
}

// Runs on the timer in the panel's own thread, so the widgets and onConnect_ are used there and
// not from the sign-in's thread.
void LoginPanel::poll() {
    if (!attempt_) {
        attemptPoll_.stop();
        return;
    }
    // A zero wait only asks for the state. The future has to come from work already running
    // elsewhere: a deferred one would never report ready.
    if (attempt_->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    attemptPoll_.stop();
    // The attempt is taken out of the member before the callback runs. If onConnect_ hides the
    // panel, hideEvent() then finds nothing to cancel.
    auto finished = std::move(*attempt_);
    attempt_.reset();
    busy_ = false;
    try {
        // get() rethrows an exception the sign-in ended with, which leads to the error text below.
        const Invitation invitation = finished.get();
        // Cleared only on success; after a failure the password stays for another try.
        passwordField_->clear();
        refresh();
        if (onConnect_) onConnect_(invitation);
    } catch (const std::exception& failure) {
        error_ = std::string(failurePrefix) + failure.what();
        refresh();
    }
}

// Shows the given text as it is, without the prefix poll() adds. It stays until another error
// replaces it, the mode changes or a new attempt starts.
void LoginPanel::showFailure(const std::string& text) {
    error_ = text;
    refresh();
}

// The sign-in itself is not interrupted: it runs to its end on its own, and its result is
// discarded.
void LoginPanel::cancel() {
    dropAttempt();
    busy_ = false;
    refresh();
}

void LoginPanel::dropAttempt() {
    attemptPoll_.stop();
    if (!attempt_) return;
    // Only a valid future has work to wait for, and waiting on an invalid one is undefined. Moving
    // it out first keeps reset() from blocking the window.
    if (attempt_->valid()) abandon(std::move(*attempt_));
    attempt_.reset();
}

}  // namespace veltrano
