#pragma once

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

#include "style/RoundedPanel.h"
#include "style/StatusDot.h"
#include "ui/LoginPanel.h"
#include "ui/WindowParts.h"

class QGridLayout;
class QLabel;
class QPushButton;

namespace veltrano {

class BrandMark;
class ConnectionBar;
class ModelWatch;
class PanelOverlay;
class SymbolView;
class TalkButton;
class TalkControls;

// The participant console, the "Conversa" tab: the sign-in block while signed out (with why the
// last session ended), the connection bar, the connected console (page header; the channel grid and
// administrator row, and beside them the name, talk button, target text and talk controls; the
// tally and priority frames over it; the side panel), and the status line. It keeps no state of its
// own: every redraw reads the model.
class ParticipantConsole : public QWidget {
public:
    ParticipantConsole(VeltranoModel& model, const WindowParts& parts, QWidget* parent = nullptr);

    // Reads the model again; normally run by the console's model watch.
    void refresh();
    ModelWatch& watch() { return *watch_; }

    // What each state shows (tests).
    QWidget& signInBlock() { return *signIn_; }
    QLabel& sessionEndReason() { return *endReason_; }
    LoginPanel* loginPanel() { return login_; }
    ConnectionBar& connectionBar() { return *bar_; }
    QWidget& consolePanel() { return *consolePanel_; }
    QWidget& mainPanel();
    QPushButton& previousPage() { return *previous_; }
    QPushButton& nextPage() { return *next_; }
    QLabel& pageName() { return *pageName_; }
    QLabel& pageCounter() { return *counter_; }
    QWidget& lockLabel() { return *lock_; }
    QWidget& emptyChannels() { return *emptyChannels_; }
    QWidget& channelGrid() { return *grid_; }
    QWidget& adminRow() { return *adminRow_; }
    QLabel& participantName() { return *name_; }
    TalkButton& talkButton() { return *talkButton_; }
    TalkControls& talkControls() { return *talkControls_; }
    PanelOverlay& overlay() { return *overlay_; }
    QLabel& statusText() { return *status_; }
    StatusDot& statusDot() { return *dot_; }
    // The grid's items in slot order: a tile or a blank placeholder.
    std::vector<QWidget*> gridItems() const { return gridItems_; }

    // The name line: the display name, else the invitation's user, else "Participante".
    static std::string participantName(const VeltranoModel& model);

private:
    QWidget* buildSignIn();
    QWidget* buildMainPanel();
    void rebuildGrid(const std::vector<std::string>& channels);
    void refreshSignIn();

    VeltranoModel& model_;
    WindowParts parts_;
    ModelWatch* watch_;

    RoundedPanel* signIn_ = nullptr;
    QLabel* endReason_ = nullptr;
    QWidget* loginHolder_ = nullptr;
    QPointer<LoginPanel> login_;
    std::string shownFailure_;  // the model's sign-in failure the form was last given
    ConnectionBar* bar_ = nullptr;
    QWidget* consolePanel_ = nullptr;
    RoundedPanel* main_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QLabel* pageName_ = nullptr;
    QLabel* counter_ = nullptr;
    QWidget* lock_ = nullptr;
    QWidget* emptyChannels_ = nullptr;
    QWidget* grid_ = nullptr;
    QGridLayout* gridLayout_ = nullptr;
    std::vector<std::string> gridChannels_;
    std::vector<QWidget*> gridItems_;
    QWidget* adminRow_ = nullptr;
    QLabel* name_ = nullptr;
    TalkButton* talkButton_ = nullptr;
    TalkControls* talkControls_ = nullptr;
    PanelOverlay* overlay_ = nullptr;
    StatusDot* dot_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace veltrano
