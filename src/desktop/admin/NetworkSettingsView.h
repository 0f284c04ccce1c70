#pragma once

#include <QProgressBar>
#include <QWidget>

#include <vector>

#include "admin/NetworkAddress.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace veltrano {

class AdminPage;
class ModelWatch;
class VeltranoModel;

// The "Rede" tab. For a role with a central: the internet relay (address, administrator key, the
// switch and its status) and this computer's IPv4 addresses, one of which goes into local
// invitations. For a role with a participant: the connection test of the loaded invitation. Every
// field is the model's and every button one model call; only the address list is the page's own.
class NetworkSettingsView : public QWidget {
public:
    NetworkSettingsView(VeltranoModel& model, std::vector<NetworkAddress> addresses, QWidget* parent = nullptr);

    void refresh();
    ModelWatch& watch() { return *watch_; }
    const std::vector<NetworkAddress>& addresses() const { return addresses_; }
    // "Atualizar": the list read again.
    void setAddresses(std::vector<NetworkAddress> addresses);

    QWidget* internetSection() const { return internet_; }
    QWidget* testSection() const { return test_; }
    QWidget& relayInvitationLabel() { return *relayLoaded_; }
    QWidget& administratorBox() { return *adminBox_; }
    QLineEdit& relayAddressField() { return *relayAddress_; }
    QLineEdit& relayKeyField() { return *relayKey_; }
    QPushButton& createKeyButton() { return *createKey_; }
    QPushButton& loadKeyButton() { return *loadKey_; }
    QPushButton& copyKeyButton() { return *copyKey_; }
    QPushButton& internetSwitch() { return *internetSwitch_; }
    QWidget& internetProgress() { return *progress_; }
    QLabel& startCentralFirst() { return *startFirst_; }
    QLabel& internetStatus() { return *internetStatus_; }
    QPushButton& refreshAddressesButton() { return *refreshAddresses_; }
    QLabel& noAddresses() { return *noAddresses_; }
    // The rows of the address list, in order.
    std::vector<QWidget*> addressRows() const;
    QLabel& invitationKind() { return *invitationKind_; }
    QWidget& testRow() { return *testRow_; }
    QLineEdit& hostField() { return *host_; }
    QLineEdit& portField() { return *port_; }
    QPushButton& testButton() { return *testButton_; }
    QLabel& networkStatus() { return *networkStatus_; }

private:
    QWidget* buildInternet();
    QWidget* buildTest();
    void rebuildAddressRows();

    VeltranoModel& model_;
    std::vector<NetworkAddress> addresses_;
    AdminPage* page_;
    ModelWatch* watch_ = nullptr;
    QWidget* internet_ = nullptr;
    QWidget* test_ = nullptr;
    QWidget* relayLoaded_ = nullptr;
    QWidget* adminBox_ = nullptr;
    QLineEdit* relayAddress_ = nullptr;
    QLineEdit* relayKey_ = nullptr;
    QPushButton* createKey_ = nullptr;
    QPushButton* loadKey_ = nullptr;
    QPushButton* copyKey_ = nullptr;
    QPushButton* internetSwitch_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* startFirst_ = nullptr;
    QLabel* internetStatus_ = nullptr;
    QPushButton* refreshAddresses_ = nullptr;
    QLabel* noAddresses_ = nullptr;
    QVBoxLayout* addressList_ = nullptr;
    QLabel* invitationKind_ = nullptr;
    QWidget* testRow_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QPushButton* testButton_ = nullptr;
    QLabel* networkStatus_ = nullptr;
};

}  // namespace veltrano
