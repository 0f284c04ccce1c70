#pragma once

#include <string>
#include <vector>

#include "style/RoundedPanel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace veltrano {

class CentralRights;
class VeltranoModel;
struct CentralConfiguration;

// The "Central" tab: create or load a configuration, start and stop the central, open the editor
// on its users and rights, export one user's invitation (a typed address or the internet relay),
// the rights of every account per channel at a glance, the central's status line and its events.
// It keeps no state: the invitation fields write the model as they are typed.
class CentralPanel : public RoundedPanel {
public:
    static constexpr const char* localHostPlaceholder = "Endereço da central para este convite";
    static constexpr const char* remoteHostPlaceholder = "Endereço incluído automaticamente";

    explicit CentralPanel(VeltranoModel& model, QWidget* parent = nullptr);

    void refresh();

    // Which command buttons may be clicked.
    struct Commands {
        bool create;
        bool load;
        bool edit;
        bool toggle;
        bool operator==(const Commands&) const = default;
    };
    static Commands commands(bool configured, bool running, bool busy);
    // "3 usuários · 7 canais · 2 grupos · Porta 49640".
    static std::string summary(const CentralConfiguration& configuration);
    // The export needs an address unless the relay supplies it; blanks count as an address.
    static bool exportEnabled(bool remoteInvitations, const std::string& invitationHost);

    QPushButton& newButton() { return *new_; }
    QPushButton& loadButton() { return *load_; }
    QPushButton& editButton() { return *edit_; }
    QPushButton& toggleButton() { return *toggle_; }
    QWidget& emptyState() { return *empty_; }
    QWidget& configurationView() { return *configured_; }
    QLabel& title() { return *title_; }
    QCheckBox& remoteToggle() { return *remote_; }
    QLabel& summaryText() { return *summary_; }
    QComboBox& userPicker() { return *user_; }
    QLineEdit& hostField() { return *host_; }
    QLineEdit& portField() { return *port_; }
    QPushButton& exportButton() { return *export_; }
    QLabel& status() { return *status_; }
    CentralRights& rightsTable() { return *rights_; }
    // The event lines, oldest first, and the list that scrolls them.
    std::vector<QLabel*> eventLines() const { return events_; }
    QScrollArea& eventsList() { return *eventsScroll_; }

private:
    QWidget* buildCommands();
    QWidget* buildConfiguration();
    QWidget* buildEvents();
    void refreshEvents();

    VeltranoModel& model_;
    QPushButton* new_ = nullptr;
    QPushButton* load_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* toggle_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* configured_ = nullptr;
    QLabel* title_ = nullptr;
    QCheckBox* remote_ = nullptr;
    QLabel* summary_ = nullptr;
    QComboBox* user_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QPushButton* export_ = nullptr;
    CentralRights* rights_ = nullptr;
    bool configurationChanged_ = true;
    QLabel* status_ = nullptr;
    QScrollArea* eventsScroll_ = nullptr;
    QVBoxLayout* eventList_ = nullptr;
    // The list follows new events while its view is at the newest; scrolled up, it stays put.
    bool followEvents_ = true;
    std::vector<QLabel*> events_;
};

}  // namespace veltrano
