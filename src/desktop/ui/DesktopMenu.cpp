/*
 * Fills the tray menu once, in the constructor, and from then on changes the entries only in
 * refresh(), which reads the model afresh and rewrites texts, icon, visibility and enabled states.
 * A triggered entry calls the model or brings a window forward and leaves its caption alone; the
 * new state comes back through the refresh callback handed to ModelWatch. Settings entries go
 * through openTab(), which picks the tab and then calls show().
 */
#include "ui/DesktopMenu.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QWidget>

#include "app/ModelWatch.h"
#include "app/VeltranoModel.h"
#include "style/Icons.h"
#include "style/Palette.h"
#include "ui/ViewText.h"
#include "ui/WindowTabs.h"

namespace veltrano {

namespace {

// A line that only tells: it never closes the menu with an action of its own.
QAction* textLine(QMenu& menu) {
    // The text stays empty until the first refresh(), at the end of the constructor.
    auto* line = menu.addAction(QString());
    line->setEnabled(false);
    return line;
}

void setText(QAction& action, const QString& text) {
    if (action.text() != text) action.setText(text);
}

// A window that can be the application's main window: a main window of ours, never a dialog, a
// popup, or the tray icon's own little window (a top-level window too on X11).
bool mainWindowCandidate(const QWidget& widget) {
    // windowType() is compared as a whole: dialogs and popups carry the Qt::Window bit too, so
    // testing that bit alone would let them in.
    return qobject_cast<const QMainWindow*>(&widget) && widget.isWindow() && widget.windowType() == Qt::Window;
}

}  // namespace

// The role read here fixes the save caption and which settings entries are visible; refresh() does
// not revisit those choices.
DesktopMenu::DesktopMenu(VeltranoModel& model, QMenu& menu, std::function<void()> openWindow, QObject* parent)
    : QObject(parent), model_(model), openWindow_(std::move(openWindow)) {
    const bool server = model_.role() == AppRole::server;
    title_ = textLine(menu);
    title_->setObjectName("roleTitle");
    state_ = textLine(menu);
    state_->setObjectName("state");
    internet_ = textLine(menu);
    internet_->setObjectName("internetStatus");
    transmission_ = textLine(menu);
    transmission_->setObjectName("transmission");
    menu.addSeparator();

    show_ = menu.addAction(QStringLiteral("Mostrar / Show"), this, [this] { show(); });
    show_->setObjectName("show");
    hide_ = menu.addAction(QStringLiteral("Ocultar / Hide"), this, [this] { hideApplication(); });
    hide_->setObjectName("hide");
    // What the entry does is decided from the model when it is triggered, not from its caption.
    // For a client a join still under way counts as a session, so triggering it then leaves.
    connection_ = menu.addAction(QString(), this, [this] {
        if (model_.role() == AppRole::server) {
            model_.toggleCentral();
        } else if (model_.connected() || model_.joining()) {
            model_.leave("Desconectado.", false);
        } else {
            model_.join();
        }
    });
    connection_->setObjectName("connection");
    endTransmission_ = menu.addAction(QStringLiteral("Encerrar transmissão"), this, [this] { model_.stopTalk(); });
    endTransmission_->setObjectName("endTransmission");

    settings_ = menu.addMenu(QStringLiteral("Settings"));
    settings_->setObjectName("settings");
    audio_ = settings_->addAction(QStringLiteral("Áudio I/O"), this,
                                  [this] { openTab(model_.role() == AppRole::server ? tabs::bridges : tabs::clientAudio); });
    audio_->setObjectName("audioSettings");
    network_ = settings_->addAction(QStringLiteral("Rede e conexão"), this, [this] { openTab(tabs::network); });
    network_->setObjectName("networkSettings");
    levels_ = settings_->addAction(QStringLiteral("Níveis de áudio"), this, [this] { openTab(tabs::levels); });
    levels_->setObjectName("levelsSettings");
    controls_ = settings_->addAction(QStringLiteral("Controles e atalhos"), this, [this] { openTab(tabs::controls); });
    controls_->setObjectName("controlsSettings");
    users_ = settings_->addAction(QStringLiteral("Users"), this, [this] { openTab(tabs::users); });
    users_->setObjectName("usersSettings");
    autoConnect_ = settings_->addAction(QStringLiteral("Auto Connect"));
    autoConnect_->setObjectName("autoConnect");
    autoConnect_->setCheckable(true);
    // Listens to triggered, not toggled: setChecked() in refresh() emits only toggled, so a value
    // coming from the model is not written back to it.
    connect(autoConnect_, &QAction::triggered, this, [this](bool on) { model_.setAutoConnect(on); });
    levels_->setVisible(!server);
    controls_->setVisible(!server);
    users_->setVisible(server);

    save_ = menu.addAction(server ? QStringLiteral("Salvar configuração…") : QStringLiteral("Salvar preferências"), this, [this] {
        show();
        model_.saveCurrentSettings();
    });
    save_->setObjectName("save");
    menu.addSeparator();
    // The connection below is queued, so exit() runs once control is back in the event loop and
    // not inside the menu's click handling.
    quit_ = menu.addAction(QStringLiteral("Sair do aplicativo"));
    quit_->setObjectName("quit");
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // exit, not quit: the menu stops no service and asks no window whether it may close.
    connect(quit_, &QAction::triggered, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);

    new ModelWatch(model_, [this] { refresh(); }, this);
    refresh();
}

// The flag of the other role is ignored: a server with its central stopped is offline even if
// connected is true.
bool DesktopMenu::online(AppRole role, bool centralRunning, bool connected) {
    return role == AppRole::server ? centralRunning : connected;
}

void DesktopMenu::refresh() {
    const AppRole role = model_.role();
    const bool server = role == AppRole::server;
    setText(*title_, QString::fromStdString(title(role)));
    const bool isOnline = online(role, model_.centralRunning(), model_.connected());
    setText(*state_, isOnline ? QStringLiteral("Conectado") : QStringLiteral("Desconectado"));
    // stateMark_ starts empty, which equals neither true nor false, so the first refresh draws the
    // symbol; later ones redraw it only when the state flips.
    if (stateMark_ != isOnline) {
        stateMark_ = isOnline;
        const QPixmap mark = symbolPixmap(isOnline ? Symbol::circleFill : Symbol::circle,
                                          isOnline ? colors::talkColor() : colors::gray(), 16, 2);
        // The line only tells, so it is a disabled entry: its symbol keeps its colour all the same.
        QIcon icon;
        icon.addPixmap(mark, QIcon::Normal);
        // Without a pixmap of its own for Disabled, QIcon would derive a greyed one from the
        // normal symbol.
        icon.addPixmap(mark, QIcon::Disabled);
        state_->setIcon(icon);
    }
    internet_->setVisible(server);
    setText(*internet_, showable(model_.internetStatus()));
    const bool requested = model_.talkRequested();
    transmission_->setVisible(requested);
    setText(*transmission_, model_.latched() ? QStringLiteral("PTT travado · microfone aberto") : QStringLiteral("Transmitindo"));

    if (server) {
        setText(*connection_, model_.centralRunning() ? QStringLiteral("Parar central") : QStringLiteral("Conectar central"));
        connection_->setEnabled(!model_.centralBusy() && model_.configuration().has_value());
    } else {
        // The same condition as in the entry's handler, so that caption and effect agree; change
        // both together.
        const bool busy = model_.connected() || model_.joining();
        setText(*connection_, busy ? QStringLiteral("Desconectar") : QStringLiteral("Conectar"));
        connection_->setEnabled(model_.invitation().has_value());
    }
    endTransmission_->setVisible(requested);
    if (autoConnect_->isChecked() != model_.autoConnect()) autoConnect_->setChecked(model_.autoConnect());
    save_->setEnabled(!server || model_.configuration().has_value());
}

// A window that is hidden and not minimised is passed over, so after hideApplication() the way
// back is usually openWindow_.
void DesktopMenu::show() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!mainWindowCandidate(*widget) || !(widget->isVisible() || widget->isMinimized())) continue;
        // Raising does not restore a minimised window, so it is shown normally first.
        if (widget->isMinimized()) widget->showNormal();
        widget->raise();
        widget->activateWindow();
        return;
    }
    if (openWindow_) openWindow_();
}

void DesktopMenu::hideApplication() {
    // Linux has no hiding of a whole application: its windows leave the screen, the tray stays.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        // Popups, tooltips and other window types are left alone.
        const bool own = type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
        // Hidden, not closed: no close event is sent, so no window gets to refuse or to ask.
        // topLevelWidgets() returned a list of its own, which hiding does not disturb.
        if (widget->isWindow() && widget->isVisible() && own) widget->hide();
    }
}

void DesktopMenu::openTab(int tab) {
    // The tab is set before the window comes up, so one that openWindow_ has to bring up finds the
    // model already pointing at it.
    model_.setNavigationTab(tab);
    show();
}

}  // namespace veltrano
