/*
 * Assembles the main window's content and decides which page is visible. The selected tab is
 * mapped with the model's role to a page kind, and showPage() swaps the widget in the scroll area
 * when that kind changes. Tab changes from the picker, the model and the settings lock all pass
 * through setTab(), which also ends a talk that is not latched. Everything else on screen is
 * redrawn by refresh(), run by the model watch, while the editor sheet opens and closes with the
 * model's editing flag.
 */
#include "ui/ContentView.h"

#include <QCheckBox>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "app/ModelWatch.h"
#include "app/VeltranoModel.h"
#include "style/BrandMark.h"
#include "style/ElidedLabel.h"
#include "style/Icons.h"
#include "style/Palette.h"
#include "style/SoftButtonStyle.h"
#include "style/StatusDot.h"
#include "style/TextStyle.h"
#include "ui/EmptyPage.h"
#include "ui/ParticipantConsole.h"
#include "ui/PreviewRendering.h"
#include "ui/SegmentedPicker.h"
#include "ui/ViewText.h"

namespace veltrano {

namespace {

constexpr int contentPadding = 24;
constexpr int stackSpacing = 20;
constexpr int headerSpacing = 14;
constexpr int brandSide = 44;
constexpr int pickerWidth = 460;
// The glow fades between these two radii, measured in pixels from the window's top left corner.
constexpr qreal glowStartRadius = 10;
constexpr qreal glowEndRadius = 700;
constexpr double glowOpacity = 0.07;

QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    setTextColor(*label, colors::secondaryText());
    return label;
}

// A server counts as online while its central runs, whatever its own connection; the other roles
// go by the connection.
bool online(const VeltranoModel& model) {
    return model.role() == AppRole::server ? model.centralRunning() : model.connected();
}

}  // namespace

// page_ is computed from tab_, so tab_ must stay declared before it in the class. The watch is
// created before the widgets that refresh() uses, so its callback must not run until the body has
// built them.
ContentView::ContentView(VeltranoModel& model, int initialTab, WindowParts parts, QWidget* parent)
    : QWidget(parent), model_(model), parts_(std::move(parts)), tab_(startingTab(model.role(), initialTab)),
      page_(pageFor(tab_, model.role())), lockSettings_(model.lockSettings()),
      watch_(new ModelWatch(model, [this] { refresh(); }, this)) {
    setObjectName("ContentView");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(contentPadding, contentPadding, contentPadding, contentPadding);
    stack->setSpacing(stackSpacing);
    stack->addWidget(buildHeader());
    stack->addWidget(buildSettingsRow());
    startupStatus_ = secondaryLabel(QString(), textFont(TextStyle::caption), this);
    startupStatus_->setObjectName("startupStatus");
    startupStatus_->setWordWrap(true);
    stack->addWidget(startupStatus_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("pageScroll");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area and its viewport leave their background unpainted, so the window's colour
    // and glow from paintEvent() show through.
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    stack->addWidget(scroll_, 1);
    stack->addWidget(buildTalkBar());

    connect(&model_, &VeltranoModel::navigationTabChanged, this, [this] { setTab(model_.navigationTab()); });
    connect(&model_, &VeltranoModel::lockSettingsChanged, this, [this] { lockSettingsChanged(); });
    connect(&model_, &VeltranoModel::editingChanged, this, [this] { refreshSheet(); });
    // Any state other than active counts as lost focus, including hidden and suspended.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) model_.focusLost();
    });
    // The page is created before the first refresh(); until then the scroll area is empty.
    showPage();
    refresh();
}

// The sheet's parent is the window, not this view, so it could outlive the view that opened it.
// The QPointer is null when the sheet has already been deleted.
ContentView::~ContentView() {
    if (sheet_) delete sheet_.data();
}

QWidget* ContentView::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(headerSpacing);
    auto* mark = new BrandMark(header);
    mark->setFixedSize(brandSide, brandSide);
    row->addWidget(mark);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(QString::fromStdString(veltrano::title(model_.role())), header);
    title->setObjectName("windowTitle");
    title->setFont(tracked(textFont(TextStyle::title2, Weight::bold), 1.5));
    titles->addWidget(title);
    // The central's name: one line, ending in an ellipsis before the picker, which never moves for it.
    subtitle_ = new ElidedLabel(header);
    subtitle_->setFont(textFont(TextStyle::caption));
    setTextColor(*subtitle_, colors::secondaryText());
    subtitle_->setObjectName("subtitle");
    subtitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    titles->addWidget(subtitle_);
    // The flexible space is the column's own: the subtitle has all of it, and no more.
    row->addLayout(titles, 1);

    picker_ = new SegmentedPicker(header);
    // Never narrower than this; wider, up to its labels' own width, where the header has room.
    picker_->setMinimumWidth(pickerWidth);
    picker_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    picker_->onPick = [this](int tag) { setTab(tag); };
    row->addWidget(picker_);

    auto* indicator = new QHBoxLayout;
    indicator->setSpacing(6);
    onlineDot_ = new StatusDot(7, header);
    indicator->addWidget(onlineDot_);
    online_ = new QLabel(header);
    online_->setObjectName("online");
    online_->setFont(textFont(TextStyle::caption, Weight::bold));
    indicator->addWidget(online_);
    row->addLayout(indicator);
    return header;
}

QWidget* ContentView::buildSettingsRow() {
    auto* settings = new QWidget(this);
    auto* row = new QHBoxLayout(settings);
    row->setContentsMargins(0, 0, 0, 0);
    const bool server = model_.role() == AppRole::server;
    autoConnect_ = new QCheckBox(QStringLiteral("Auto Connect"), settings);
    autoConnect_->setObjectName("autoConnect");
    // clicked is emitted for the user's action and not for setChecked(), so refresh() can update
    // the boxes without writing back to the model. The other two switches rely on the same.
    connect(autoConnect_, &QCheckBox::clicked, this, [this](bool on) { model_.setAutoConnect(on); });
    row->addWidget(autoConnect_);
    row->addWidget(secondaryLabel(server ? QStringLiteral("Recuperar a central e a ponte após falhas")
                                         : QStringLiteral("Reconectar após uma queda, com microfone fechado"),
                                  textFont(TextStyle::caption), settings));
    row->addStretch();
    startCentral_ = new QCheckBox(QStringLiteral("Iniciar a central ao abrir"), settings);
    startCentral_->setObjectName("startCentralOnOpen");
    connect(startCentral_, &QCheckBox::clicked, this, [this](bool on) { model_.setStartCentralOnOpen(on); });
    startAtLogin_ = new QCheckBox(QStringLiteral("Start at Login"), settings);
    startAtLogin_->setObjectName("startAtLogin");
    connect(startAtLogin_, &QCheckBox::clicked, this, [this](bool wanted) {
        // The switch follows the model, which changes once the autostart entry has been written or
        // removed: a desktop that keeps the entry turned off leaves it unchecked.
        startAtLogin_->setChecked(model_.startAtLogin());
        model_.setStartAtLogin(wanted);
    });
    row->addWidget(startCentral_);
    row->addWidget(startAtLogin_);
    // The two start-up switches concern running a central, so a client does not see them.
    const bool central = model_.role() != AppRole::client;
    startCentral_->setVisible(central);
    startAtLogin_->setVisible(central);
    return settings;
}

QWidget* ContentView::buildTalkBar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(secondaryLabel(QString::fromUtf8(versionText), monospacedFont(TextStyle::caption2), bar));
    row->addStretch();

    latchedBanner_ = new QWidget(bar);
    latchedBanner_->setObjectName("latchedBanner");
    auto* banner = new QHBoxLayout(latchedBanner_);
    banner->setContentsMargins(0, 0, 0, 0);
    banner->setSpacing(6);
    banner->addWidget(new SymbolView(Symbol::micFill, colors::green(), 14, latchedBanner_));
    latchedText_ = new ElidedLabel(latchedBanner_);
    latchedText_->setObjectName("latchedText");
    setTextColor(*latchedText_, colors::green());
    banner->addWidget(latchedText_);
    endTransmission_ = new QPushButton(QStringLiteral("Encerrar transmissão"), latchedBanner_);
    endTransmission_->setObjectName("endTransmission");
    endTransmission_->setFont(textFont(TextStyle::caption));
    SoftButtonStyle::setKind(*endTransmission_, "compact");
    connect(endTransmission_, &QPushButton::clicked, this, [this] { model_.stopTalk(); });
    banner->addWidget(endTransmission_);
    // The bar is as high as the banner with its small button from the start: a latched talk that
    // shows it leaves the page above exactly where it was.
    keepPlaceWhenHidden(*latchedBanner_);
    row->addWidget(latchedBanner_);

    row->addWidget(secondaryLabel(QStringLiteral("Use fones · microfone transmitido somente quando ativado"),
                                  textFont(TextStyle::caption2), bar));
    return bar;
}

// Null while another kind of page is shown, so callers have to check the result.
ParticipantConsole* ContentView::participant() const { return dynamic_cast<ParticipantConsole*>(pageWidget_); }

// The tab is stored before the model is told: the model's navigationTabChanged leads back here,
// finds the same tab and returns, which ends the loop. The talk is stopped before showPage() can
// replace the page it was started from.
void ContentView::setTab(int tab) {
    if (tab == tab_) return;
    tab_ = tab;
    if (model_.navigationTab() != tab_) model_.setNavigationTab(tab_);
    endUnlatchedTalk();
    showPage();
    picker_->setSelected(tab_);
}

// A latched talk is meant to go on without a held control, so it survives a change of tab and the
// closing of the window.
void ContentView::endUnlatchedTalk() {
    if (model_.talkRequested() && !model_.latched()) model_.stopTalk();
}

void ContentView::showPage() {
    const PageKind kind = pageFor(tab_, model_.role());
    // Two tabs that lead to the same kind share the page, which keeps its state. The test for an
    // existing page matters on the first call, when page_ already holds the right kind but no
    // widget has been made.
    if (pageWidget_ && kind == page_) return;
    page_ = kind;
    QWidget* page = nullptr;
    if (kind == PageKind::participant) {
        page = new ParticipantConsole(model_, parts_);
    } else if (const auto made = parts_.pages.find(kind); made != parts_.pages.end() && made->second) {
        page = made->second(model_, nullptr);
    } else {
        page = new EmptyPage(pageTitle(kind));
    }
    // The old page may be the sender of what brought us here: it goes once the event is handled.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    scroll_->setWidget(page);
    // This has to follow setWidget(), which turns the page's background filling on and would cover
    // the glow.
    page->setAutoFillBackground(false);
    pageWidget_ = page;
}

// What counts is the moment the lock turns on: it moves the user to the conversation tab. A
// repeated signal while locked, or the unlocking, leaves the tab alone.
void ContentView::lockSettingsChanged() {
    const bool locked = model_.lockSettings();
    const bool turnedOn = locked && !lockSettings_;
    lockSettings_ = locked;
    if (turnedOn && tab_ != tabs::conversation) setTab(tabs::conversation);
    refresh();
}

void ContentView::windowClosed() { endUnlatchedTalk(); }

// Can be called at any time, as it acts only when the editing flag and the sheet disagree. It is
// reached from editingChanged and from each refresh(), so a model that is already editing when the
// view is built also gets its sheet.
void ContentView::refreshSheet() {
    if (model_.editing() && !sheet_) {
        sheet_ = new QDialog(window());
        sheet_->setObjectName("editorSheet");
        sheet_->setWindowModality(Qt::WindowModal);
        // Closing deletes the dialog, which clears the QPointer and so lets the next editing open
        // a new sheet.
        sheet_->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(sheet_);
        QWidget* content = parts_.editor ? parts_.editor(model_, sheet_) : new EmptyPage("Configuração da central", sheet_);
        layout->addWidget(content);
        // The window manager names the sheet as its content names itself.
        sheet_->setWindowTitle(content->windowTitle());
        // Dismissing the sheet ends the editing; nothing else runs.
        connect(sheet_, &QDialog::finished, this, [this] {
            // The flag is already off when the model ended the editing and refreshSheet() closed
            // the sheet; it is still on when the user dismissed it.
            if (model_.editing()) model_.setEditing(false);
        });
        // show() returns at once, so the model and its watch go on working while the sheet blocks
        // input to its window.
        sheet_->show();
    } else if (!model_.editing() && sheet_) {
        sheet_->close();
    }
}

void ContentView::refresh() {
    // Role and lock decide which tabs are offered, so the segments are set before the selection is
    // marked among them.
    picker_->setSegments(visibleTabs(model_.role(), model_.lockSettings()));
    picker_->setSelected(tab_);
    setText(*subtitle_, model_.connected() ? model_.serverName() : std::string("Comunicação de equipe"));
    const bool isOnline = online(model_);
    onlineDot_->setColor(isOnline ? colors::talkColor() : colors::gray());
    setText(*online_, isOnline ? "ONLINE" : "OFFLINE");

    autoConnect_->setChecked(model_.autoConnect());
    startCentral_->setChecked(model_.startCentralOnOpen());
    startAtLogin_->setChecked(model_.startAtLogin());
    setText(*startupStatus_, model_.startupStatus());
    setShown(*startupStatus_, !model_.startupStatus().empty());

    // The latch alone is not enough: the banner needs a talk that is also requested. Its text is
    // left as it was while the banner is hidden.
    const bool latched = model_.latched() && model_.talkRequested();
    setShown(*latchedBanner_, latched);
    if (latched) setText(*latchedText_, "PTT TRAVADO · " + model_.targetSummary());
    refreshSheet();
}

// The console has a watch of its own, so flushing the window's alone would leave its redraws
// pending.
void ContentView::flush() {
    watch_->flush();
    if (auto* console = participant()) console->watch().flush();
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The top-level window can differ from one show to the next if the view is given a new parent.
    // The filter is moved along with it, so that closing the current window is noticed.
    if (QWidget* top = window(); top != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = top;
        if (top) top->installEventFilter(this);
    }
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored, and keep the tab. A show from the program takes the model's tab, except in preview
    // mode, where the initial tab stays.
    if (!event->spontaneous() && !inPreviewMode()) setTab(model_.navigationTab());
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    // The close event is observed and passed on, so the window still decides whether it closes.
    if (watched == watchedWindow_ && event->type() == QEvent::Close) windowClosed();
    return QWidget::eventFilter(watched, event);
}

void ContentView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colors::windowBackground());
    // Position 0 lies at the start radius and 1 at the end radius. At 355 pixels from the corner
    // the position is (355 − 10) / 690 = 0.5, so about half of the 0.07 opacity is left; beyond
    // 700 the plain background shows.
    QRadialGradient glow(QPointF(0, 0), glowEndRadius, QPointF(0, 0), glowStartRadius);
    glow.setColorAt(0, colors::withOpacity(colors::talkColor(), glowOpacity));
    glow.setColorAt(1, Qt::transparent);
    painter.fillRect(rect(), glow);
}

}  // namespace veltrano
