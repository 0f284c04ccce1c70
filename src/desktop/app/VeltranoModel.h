#pragma once

#include <QObject>
#include <QThreadPool>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "app/ActivityInhibitor.h"
#include "audio/AudioBridges.h"
#include "audio/AudioHardware.h"
#include "audio/AudioIO.h"
#include "audio/TransmissionGate.h"
#include "audio/HardwareRoute.h"
#include "app/AppRole.h"
#include "app/Diagnostics.h"
#include "app/EventLoopScheduler.h"
#include "app/FileDialogs.h"
#include "app/Generation.h"
#include "app/HandOver.h"
#include "app/RelayCredentials.h"
#include "app/Revocable.h"
#include "app/SerialWorker.h"
#include "app/Settings.h"
#include "app/ShortcutBinding.h"
#include "app/ShortcutMonitor.h"
#include "app/TallyOutbox.h"
#include "central/Central.h"
#include "client/SavedAccess.h"
#include "core/AudioLevels.h"
#include "core/AutomaticConnection.h"
#include "core/PTTGesture.h"
#include "core/Result.h"
#include "core/TalkControl.h"
#include "core/VoiceActivity.h"
#include "protocol/CentralConfiguration.h"
#include "protocol/ChannelSet.h"
#include "protocol/Invitation.h"
#include "protocol/LoginInfo.h"
#include "protocol/Message.h"
#include "protocol/ParticipantProfile.h"
#include "protocol/Tally.h"
#include "protocol/Wire.h"
#include "relay/RelayHost.h"
#include "studio/ControlRecords.h"
#include "studio/ControlServer.h"
#include "studio/TallyReader.h"

namespace veltrano {

// An invitation handed out as a QR code: whose it is and its join link.
struct QRInvitation {
    std::string user;
    std::string link;

    bool operator==(const QRInvitation&) const = default;
};

using TextSet = std::set<std::string>;
using TextList = std::vector<std::string>;
using TextMap = std::map<std::string, std::string>;
using Permissions = std::map<std::string, Membership>;
using ChannelPages = std::vector<ChannelSet>;
using TallyStates = std::map<int, TallyState>;
using OptionalText = std::optional<std::string>;
using OptionalInvitation = std::optional<Invitation>;
using OptionalQRInvitation = std::optional<QRInvitation>;
using OptionalTallyState = std::optional<TallyState>;
using OptionalConfiguration = std::optional<CentralConfiguration>;
using OptionalUuid = std::optional<QUuid>;
using AudioDevices = std::vector<AudioHardwareDevice>;

// A field the views see: a Qt property with a getter, a setter and a change signal emitted on
// every set. Set on the main thread only, so views are told on the thread they paint on.
#define VELTRANO_PUBLISHED(Type, name, Setter)                     \
    Q_PROPERTY(Type name READ name WRITE Setter NOTIFY name##Changed) \
public:                                                             \
    const Type& name() const { return name##_; }                    \
    void Setter(Type value) {                                       \
        Q_ASSERT(QThread::currentThread() == thread());             \
        name##_ = std::move(value);                                 \
        Q_EMIT name##Changed();                                     \
    }                                                               \
    Q_SIGNAL void name##Changed();                                  \
                                                                    \
private:                                                            \
    Type name##_

// As VELTRANO_PUBLISHED, and the field's observer runs after every set, whoever sets it.
#define VELTRANO_OBSERVED(Type, name, Setter)                       \
    Q_PROPERTY(Type name READ name WRITE Setter NOTIFY name##Changed) \
public:                                                             \
    const Type& name() const { return name##_; }                    \
    void Setter(Type value) {                                       \
        Q_ASSERT(QThread::currentThread() == thread());             \
        name##_ = std::move(value);                                 \
        Q_EMIT name##Changed();                                     \
        name##Observer();                                           \
    }                                                               \
    Q_SIGNAL void name##Changed();                                  \
                                                                    \
private:                                                            \
    void name##Observer();                                          \
    Type name##_

// The one application object: every value the operator sees and every long-lived service of the
// process. It lives on the main thread; services that report from other threads reach it through
// onOwnerThread / onOwnerThreadIfCurrent (Generation.h).
class VeltranoModel : public QObject {
    Q_OBJECT

public:
    // Proposed name of a saved central configuration.
    static constexpr const char* configurationFileName = "central.veltrano.json";
    static constexpr std::size_t eventsKept = 100;

    // The process's model: the role of its role file, the user's settings store and log.
    VeltranoModel();
    // What a creation does beyond reading its own store (declared with the start-up operations).
    struct Startup;
    // A model of the given role over the given store, log and keychain item of the saved invitation
    // (tests, the screen renderer). By default it neither migrates nor restores anything.
    VeltranoModel(AppRole role, std::unique_ptr<Settings> settings, Diagnostics& diagnostics,
                  std::string invitationItem = SavedAccess::invitationName);
    VeltranoModel(AppRole role, std::unique_ptr<Settings> settings, Diagnostics& diagnostics,
                  std::string invitationItem, Startup startup);
    ~VeltranoModel() override;

    AppRole role() const { return role_; }
    Settings& settings() { return *settings_; }
    // The current push-to-talk gesture: the views read it when a press of theirs ends, to leave a
    // talk alone that another control took over or that is latched.
    const PTTGesture& gesture() const { return gesture_; }

    // The save panel: the chosen file for a proposed name, nothing when cancelled; `kind` tells
    // which folder it opens in. The window sets it; without one every save is a cancel.
    std::function<std::optional<std::filesystem::path>(const std::string& proposedName, FileKind kind)> saveFile;

    // Stores the client's audio device choice.
    // False (and the failure shown in `status`) when the settings could not be written.
    bool saveClientAudio();
    // Stores what the role can keep: the client's preferences and access, or the central's
    // configuration in a file the operator chooses.
    void saveCurrentSettings();
    // Copies the diagnostic log to a file the user chooses.
    void exportDiagnostics();

    // One line of the running central's log: kept in `events` (newest 100) and in the diagnostic log.
    void appendEvent(const std::string& line);

    // Writes `configuration` as the central started at the next launch.
    void rememberCentral(const CentralConfiguration& configuration);
    // Where rememberCentral writes: "TOLV VELTRANO Servidor/central-auto.json" in the user's data folder.
    static std::filesystem::path rememberedCentralPath();
    // A configuration file: pretty-printed JSON, sorted keys, atomic, readable by the owner only.
    static void save(const CentralConfiguration& configuration, const std::filesystem::path& path);
    static void save(const Invitation& invitation, const std::filesystem::path& path);

    // Two fresh UUIDs in upper-case text, joined: 72 characters.
    static std::string freshControlToken();

    // The reconnect policies, for the Parts that install their actions and drive them.
    AutomaticConnection& clientReconnect() { return *clientReconnect_; }
    AutomaticConnection& serverReconnect() { return *serverReconnect_; }
    AutomaticConnection& relayReconnect() { return *relayReconnect_; }

    // Role and navigation.
    VELTRANO_PUBLISHED(int, navigationTab, setNavigationTab) = 0;

    // Start-up and reconnects.
    VELTRANO_OBSERVED(bool, startCentralOnOpen, setStartCentralOnOpen) = true;
    VELTRANO_OBSERVED(bool, autoConnect, setAutoConnect) = false;
    // startAtLogin: with the start-up operations below, its setter being the change itself.
    VELTRANO_PUBLISHED(std::string, startupStatus, setStartupStatus);

    // Client audio devices and levels. The list starts empty and is filled by refreshDevices(),
    // which the process's model asks for as it is made.
    VELTRANO_PUBLISHED(AudioDevices, devices, setDevices);

public:
    // Reads the audio server's device list off the main thread; `devices` changes when the list
    // comes. A list the server did not give within the answer limit leaves `devices` as it was. One
    // read at a time: asked again meanwhile, it reads once more after.
    void refreshDevices();
    VELTRANO_PUBLISHED(std::string, inputDeviceUID, setInputDeviceUID);
    VELTRANO_PUBLISHED(std::string, outputDeviceUID, setOutputDeviceUID);
    VELTRANO_PUBLISHED(int, inputChannel, setInputChannel) = 1;
    VELTRANO_PUBLISHED(int, outputChannel, setOutputChannel) = 0;
    VELTRANO_OBSERVED(AudioLevelSettings, audioLevels, setAudioLevels);
    // The levels page's status: a change of the levels that could not be stored.
    VELTRANO_PUBLISHED(std::string, levelsStatus, setLevelsStatus);
    VELTRANO_PUBLISHED(bool, supportsChannelLevels, setSupportsChannelLevels) = false;

    // Invitation, address and connection test.
    static constexpr const char* initialStatusText = "Importe seu convite para entrar na central.";
    VELTRANO_PUBLISHED(std::string, status, setStatus) = initialStatusText;
    // Why the last established session ended when the operator did not end it, kept while signed
    // out: automatic reconnects write their progress over `status`. Emptied once a session is
    // established again, and by the operator's own disconnect.
    VELTRANO_PUBLISHED(std::string, sessionEndReason, setSessionEndReason);
    // Why the last password sign-in failed before a session was established, kept while signed
    // out for the sign-in form to show beside its button: automatic reconnects write their progress
    // over `status`. Emptied when an attempt starts and once a session is established.
    VELTRANO_PUBLISHED(std::string, signInFailure, setSignInFailure);
    VELTRANO_PUBLISHED(OptionalInvitation, invitation, setInvitation);
    VELTRANO_PUBLISHED(std::string, host, setHost);
    VELTRANO_PUBLISHED(std::string, connectionPort, setConnectionPort) = "49640";
    VELTRANO_PUBLISHED(bool, checkingConnection, setCheckingConnection) = false;
    VELTRANO_PUBLISHED(std::string, networkStatus, setNetworkStatus) = "Importe um convite para testar o acesso à central.";
    VELTRANO_PUBLISHED(std::string, invitationUser, setInvitationUser);
    VELTRANO_PUBLISHED(std::string, invitationHost, setInvitationHost);
    VELTRANO_PUBLISHED(std::string, invitationPort, setInvitationPort) = "49640";
    VELTRANO_PUBLISHED(OptionalQRInvitation, qrInvitation, setQrInvitation);

    // Internet relay.
    VELTRANO_PUBLISHED(std::string, relayAddress, setRelayAddress);
    VELTRANO_PUBLISHED(std::string, relayHostToken, setRelayHostToken);
    VELTRANO_PUBLISHED(bool, internetRunning, setInternetRunning) = false;
    VELTRANO_PUBLISHED(bool, internetBusy, setInternetBusy) = false;
    VELTRANO_PUBLISHED(bool, remoteInvitations, setRemoteInvitations) = false;
    VELTRANO_PUBLISHED(std::string, internetStatus, setInternetStatus) =
        "Configure a ponte uma vez para disponibilizar sua central pela internet.";

    // Client session and talk.
    VELTRANO_PUBLISHED(bool, connected, setConnected) = false;
    VELTRANO_PUBLISHED(bool, joining, setJoining) = false;
    VELTRANO_PUBLISHED(bool, talking, setTalking) = false;
    VELTRANO_PUBLISHED(bool, talkRequested, setTalkRequested) = false;
    VELTRANO_PUBLISHED(bool, latched, setLatched) = false;
    VELTRANO_PUBLISHED(OptionalText, directTarget, setDirectTarget);
    VELTRANO_PUBLISHED(Permissions, permissions, setPermissions);
    VELTRANO_PUBLISHED(TextSet, listening, setListening);
    VELTRANO_PUBLISHED(TextSet, selectedGroups, setSelectedGroups);
    VELTRANO_PUBLISHED(TextSet, selectedUsers, setSelectedUsers);
    VELTRANO_PUBLISHED(TextSet, online, setOnline);
    VELTRANO_PUBLISHED(TextSet, speakingUsers, setSpeakingUsers);
    VELTRANO_PUBLISHED(TextSet, heardUsers, setHeardUsers);
    VELTRANO_PUBLISHED(TextList, directUsers, setDirectUsers);
    VELTRANO_PUBLISHED(TextList, programFeeds, setProgramFeeds);
    VELTRANO_PUBLISHED(std::string, serverName, setServerName) = "Veltrano";
    VELTRANO_PUBLISHED(std::string, lastSpeaker, setLastSpeaker) = "\u2014";
    VELTRANO_PUBLISHED(std::string, displayName, setDisplayName);
    VELTRANO_PUBLISHED(TextMap, displayNames, setDisplayNames);
    VELTRANO_PUBLISHED(TextMap, abbreviations, setAbbreviations);
    VELTRANO_PUBLISHED(ChannelPages, pages, setPages);
    VELTRANO_PUBLISHED(int, pageIndex, setPageIndex) = 0;
    VELTRANO_PUBLISHED(bool, isAdmin, setIsAdmin) = false;
    VELTRANO_PUBLISHED(bool, lockChannels, setLockChannels) = false;
    VELTRANO_PUBLISHED(bool, lockSettings, setLockSettings) = false;
    VELTRANO_PUBLISHED(bool, priorityActive, setPriorityActive) = false;
    VELTRANO_PUBLISHED(bool, priorityTalking, setPriorityTalking) = false;
    VELTRANO_PUBLISHED(bool, talentTally, setTalentTally) = false;
    VELTRANO_PUBLISHED(OptionalTallyState, tally, setTally);

    // Central.
    VELTRANO_OBSERVED(OptionalConfiguration, configuration, setConfiguration);
    VELTRANO_PUBLISHED(bool, centralRunning, setCentralRunning) = false;
    VELTRANO_PUBLISHED(bool, centralBusy, setCentralBusy) = false;
    VELTRANO_PUBLISHED(bool, editing, setEditing) = false;
    VELTRANO_PUBLISHED(std::string, centralStatus, setCentralStatus) =
        "Crie sua central e defina os nomes dos usuários e grupos.";
    VELTRANO_PUBLISHED(TextList, events, setEvents);

    // Keyboard shortcuts and HTTP control.
    VELTRANO_PUBLISHED(OptionalUuid, recordingShortcut, setRecordingShortcut);
    VELTRANO_PUBLISHED(std::string, settingsStatus, setSettingsStatus);
    VELTRANO_PUBLISHED(bool, controlRunning, setControlRunning) = false;
    VELTRANO_PUBLISHED(bool, controlBusy, setControlBusy) = false;
    VELTRANO_PUBLISHED(bool, allowLAN, setAllowLAN) = false;
    VELTRANO_PUBLISHED(std::string, controlPort, setControlPort) = "49641";
    VELTRANO_PUBLISHED(std::string, controlToken, setControlToken);

    // Audio bridges.
    VELTRANO_PUBLISHED(bool, bridgeRunning, setBridgeRunning) = false;
    VELTRANO_PUBLISHED(bool, bridgeBusy, setBridgeBusy) = false;
    VELTRANO_PUBLISHED(std::string, hardwareStatus, setHardwareStatus) = "Configure as rotas e ative a ponte na central.";

    // Tally.
    VELTRANO_PUBLISHED(std::string, tallyStatus, setTallyStatus) = "Tally desligado.";
    VELTRANO_PUBLISHED(TallyStates, tallyStates, setTallyStates);

    // ---- Invitations and start-up (ModelInvitations.cpp, ModelStartup.cpp) ----
public:
    struct Startup {
        // The settings file of an earlier version, copied from once ("migration.v05"); none: the
        // creation migrates nothing and leaves the flag alone.
        std::optional<QString> olderSettingsFile;
        // The process arguments: with "--render-preview" or "--list-audio" nothing is restored.
        std::vector<std::string> arguments;
        // Restore the automatic connections as the last step of the creation.
        bool restores = false;
        // How long the restore waits for the keychain's answer to the read of the saved invitation.
        std::chrono::milliseconds keychainLimit = keychainReadLimit;

        // The process's own: the user's older store, the process's arguments, restore on.
        static Startup ofProcess();
    };

    // A locked keyring answers a read or a write only once the operator has answered its password
    // dialog, which may come up late and behind the window: minutes, not seconds. Every keychain
    // call of the model is given up on after this long (tests shorten it through Startup).
    static constexpr std::chrono::milliseconds keychainReadLimit = std::chrono::minutes(2);
    static constexpr const char* keychainWaitingText =
        "Aguardando o chaveiro do sistema: desbloqueie-o para usar o convite salvo.";
    static constexpr const char* savedInvitationUnreadText = "O convite salvo não foi lido: ";
    // Whether the restore still waits for the keychain's answer about the saved invitation (an
    // answer that still counts: the operator's own join or import makes it moot).
    bool readingKeychain() const { return readingKeychain_; }
    // Whether a write of the saved invitation or the relay administrator key, or a read of the key,
    // still waits for the keychain's answer.
    bool keychainBusy() const { return keychainCalls_ > 0; }

    // The store an earlier version kept its settings in: "local.vezureraz.veltrano.prototype.conf"
    // in the user's configuration folder.
    static constexpr const char* olderSettingsName = "local.vezureraz.veltrano.prototype";
    static QString olderSettingsFile();

    static constexpr std::size_t invitationNameCharacters = 80;
    static constexpr const char* relayInvitationRefusedText = "Ative o acesso pela internet na aba Rede primeiro.";
    static constexpr const char* startupApprovalText =
        "Autorize nos aplicativos de início automático das configurações da sua área de trabalho.";
    static constexpr const char* startupEnabledText =
        "O servidor abrirá e iniciará a última central salva ao entrar na sessão do Linux.";
    static constexpr const char* startupDisabledText = "Início com a sessão desativado.";

    // The invitation of `user` from the configuration and the invitation form (through the relay
    // while `remoteInvitations` is on). A blank `invitationHost` takes this computer's address on
    // the local network. Throws NetworkFailure with the refusal's Portuguese text.
    Invitation makeInvitation(const std::string& user);
    // Writes the invitation of `invitationUser` to a file the administrator chooses (`saveFile`).
    void exportInvitation();
    // Publishes the join link of `user` in `qrInvitation`.
    void showQRCode(const std::string& user);
    // The proposed file name of a user's invitation: "convite-", the name with everything but
    // letters, marks and digits turned into "-" (first 80 characters), ".veltrano.json".
    static std::string invitationFileName(const std::string& user);

    // Whether the application opens at login (server and combined roles): mirrors the desktop's
    // autostart entry, read at creation and after every change.
    Q_PROPERTY(bool startAtLogin READ startAtLogin WRITE setStartAtLogin NOTIFY startAtLoginChanged)
    const bool& startAtLogin() const { return startAtLogin_; }
    Q_SIGNAL void startAtLoginChanged();
    // The start-at-login switch: adds or removes the autostart entry on the next turn of the event
    // loop and shows the outcome in `startAtLogin`, `startupStatus` and (turned on) `autoConnect`.
    // Nothing in the client role.
    void setStartAtLogin(bool enabled);

private:
    void showStartAtLogin(bool value);
    void changeStartAtLogin(bool enabled);
    void migrateOlderSettings(const QString& olderFile);
    void restoreAutomaticConnections(const std::vector<std::string>& arguments);

    bool startAtLogin_ = false;
    // ---- end of invitations and start-up ----

    // ---- The central in the model: lifecycle, configuration editing and passwords ----
public:
    static constexpr std::size_t shortestPassword = 10;  // user-perceived characters
    static constexpr const char* passwordRefusedText = "Use uma senha de pelo menos 10 caracteres.";
    static constexpr const char* centralFailedPrefix = "Central interrompida: ";

    // How a central is made; tests wrap it to watch its callbacks.
    using CentralFactory = std::function<std::shared_ptr<Central>(Central::Log log, Central::OnFailure, Central::Log detail)>;
    CentralFactory makeCentral;

    // The open panel: the chosen file, nothing when cancelled; `kind` tells which folder it opens
    // in. The window sets it; without one every open is a cancel.
    std::function<std::optional<std::filesystem::path>(FileKind kind)> chooseFile;
    // How a chosen configuration file is read and parsed: from the file system unless a test gives
    // another. Called on `configurationReads` only, which may outlive the model.
    using ConfigurationReader = std::function<CentralConfiguration(const std::filesystem::path& path)>;
    ConfigurationReader configurationReader = [](const std::filesystem::path& path) { return veltrano::loadConfiguration(path); };

    // Starts the central with `configuration` when it is stopped, stops it when it runs; does
    // nothing in the client role, while a start or stop is under way, or without a configuration.
    // A start asked for while a chosen file is still being read waits for it (`centralBusy`
    // meanwhile) and starts with what the load leaves in `configuration`. Every outcome shows in
    // the published fields.
    void toggleCentral();

    // The configuration editor's entries (the central panel's buttons): a fresh configuration, or a
    // copy of the current one, into `editorDraft`, then `editing` on. Nothing in the client role;
    // editCentral nothing without a configuration.
    void newCentral();
    void editCentral();
    // What the editor sheet starts from.
    const CentralConfiguration& editorDraft() const { return editorDraft_; }

    // The configuration editor's save: validated and remembered; written to a file the operator
    // chooses while the central is stopped, applied live while it runs.
    void acceptConfiguration(CentralConfiguration configuration);
    // A configuration file the operator chooses, validated and remembered. Returns at once: the
    // file is read on `configurationReads` and its outcome shows in `centralStatus` later.
    void loadConfiguration();
    // One account changed by `edit` (AccountEdits.h), validated, remembered and applied live.
    void changeUser(const std::string& user, const std::function<void(Account&)>& edit);
    // Defines a user's password for password login. The key is derived on a thread of its own;
    // `done` gets nothing on success or the refusal, on the main thread (at once for the refusals
    // that need no derivation).
    using PasswordDone = std::function<void(std::exception_ptr failure)>;
    void setPassword(const std::string& user, const std::string& password, PasswordDone done);

    // The sleep inhibitor held while the central runs; tests put it on a bus of their own.
    ActivityInhibitor& awakeActivity();
    void setAwakeBus(QDBusConnection bus);
    // Where the central's blocking work runs, one job at a time.
    SerialWorker& centralWork();
    // Where chosen configuration files are read, one at a time. The model's end never waits for it.
    SerialWorker& configurationReads();

    // ---- Audio bridges ----
    using HardwareRoutes = std::vector<HardwareRoute>;
    VELTRANO_PUBLISHED(HardwareRoutes, hardwareRoutes, setHardwareRoutes);

public:
    // A target a route may pick: its id and the label shown for it.
    struct BridgeChoice {
        std::string id;
        std::string label;
        bool operator==(const BridgeChoice&) const = default;
    };

    // How the bridges are started on the worker; tests wrap it to watch the failure action.
    using BridgeStarter = std::function<void(AudioBridges&, const HardwareRoutes&, Central&, AudioBridges::OnFailure)>;
    BridgeStarter startBridges;

    // Starts every route on the running central when none runs, stops them when they run; does
    // nothing without a running central or while a start or stop is under way.
    void toggleBridges();
    // Stores `hardwareRoutes` under "hardware.v03".
    bool saveHardware();
    // Removes the routes `id` on the next turn of the event loop, unless the bridges run or are busy.
    void removeHardwareRoute(const std::string& id);
    // The targets offered to a route of `kind`: the channels for "group", the users otherwise.
    std::vector<BridgeChoice> bridgeChoices(const std::string& kind) const;
    // ---- Keyboard shortcuts ----
    VELTRANO_PUBLISHED(ShortcutBindings, shortcuts, setShortcuts);

public:
    // Where the keyboard meets the talk flow: a press, and the end of any talk. Both are the talk
    // flow's own operations; tests may put a stand-in of their own in their place.
    struct TalkEntry {
        std::function<void(const std::string& target, const std::string& source, bool latch)> activate;
        std::function<void()> stopTalk;
    };
    TalkEntry talkEntry{
        [this](const std::string& target, const std::string& source, bool latch) { activate(target, source, latch); },
        [this] { stopTalk(); }};

    static constexpr const char* shortcutsNotEncodedText =
        "Não foi possível salvar os atalhos: um deles tem texto inválido. Eles valem só até o aplicativo fechar.";
    // Hands `shortcuts` to the monitor and stores them under "shortcuts.v03". False (and the
    // failure shown in `settingsStatus`) when they could not be encoded or written.
    bool saveShortcuts();
    // The next key combination pressed is recorded for the binding `id`.
    void recordShortcut(const QUuid& id);
    // Removes the binding `id` on the next turn of the event loop, and stores the list.
    void removeShortcut(const QUuid& id);
    // The application stopped being active: held keys are let go, and a talk that is neither
    // latched nor held by the HTTP control ends.
    void focusLost();
    ShortcutMonitor& shortcutMonitor() { return *shortcutMonitor_; }

private:
    friend struct ModelShortcutsProbe;  // tests stand in for the talk flow's gesture keeping
    // Reads the stored list and wires the monitor; it watches keys unless the role is server.
    void startShortcuts();
    void shortcutReleased(const std::string& source);
    void shortcutRecorded(const QUuid& id, std::uint16_t keyCode, std::uint64_t modifiers, const std::string& label);
    std::unique_ptr<ShortcutMonitor> shortcutMonitor_;
    // ---- end of keyboard shortcuts ----

    // ---- Client session (ModelSession.cpp, ModelMessages.cpp, ModelLevels.cpp, ModelConnectionTest.cpp) ----
public:
    // Joins the central of `invitation` at `host`:`connectionPort`; every outcome shows in `status`
    // and the session fields.
    void join();
    // The sign-in form's invitation into the connection fields, then a join. The form stays up while
    // a sign-in the central refused is retried (signInRetrying), so this replaces such an attempt.
    void signIn(const Invitation& invitation);
    // A password sign-in that failed is being tried again by the reconnect policy: the sign-in form
    // stays where it is instead of going away for each attempt.
    bool signInRetrying() const {
        return joining_ && !signInFailure_.empty() && invitation_ && invitation_->passwordLogin.value_or(false);
    }
    // What the operator reads while the next attempt waits `seconds` (the reconnect's waiting action).
    void showSessionRetry(int seconds);
    static constexpr const char* sessionWaitingText = "Conexão perdida. ";
    // A refused handshake: the central does not hold the key the client offered for that user.
    static constexpr const char* signInRefusedText = "A central recusou o usuário ou a senha.";
    static constexpr const char* invitationRefusedText = "A central recusou o usuário ou a chave do convite.";
    // An invitation file the operator chooses (`chooseFile`), loaded into the connection fields.
    // Refused with `invitationUserRefusedText` when its user name could be no account's.
    void loadInvitation();
    static constexpr const char* invitationUserRefusedText =
        "Convite inválido: o nome de usuário está vazio ou é longo demais.";
    // Ends the session and puts every piece of session state back to idle; `retry` hands the loss to
    // the client reconnect policy. Without `retry` the end is the operator's own ("Desconectar"),
    // shown in `status` but not as `sessionEndReason`.
    void leave(const std::string& reason, bool retry);
    // One message of the session `attempt` other than audio; throws to end the receive loop.
    void handle(const Message& message, const QUuid& attempt);
    // The participant's profile into the published fields; `initial` only for the login's welcome.
    void apply(const ParticipantProfile& profile, bool initial);
    // A sample profile for the screen renderer.
    void configPreviewFrom(const CentralConfiguration& configuration);
    // Tries the typed address or the invitation's and reports in `networkStatus`.
    void testConnection();

    // Names a session keeps in `heardUsers`, as many as a central has accounts: a central that names
    // a new speaker in every frame fills the list once, and later names are not added.
    static constexpr std::size_t mostHeardUsers = CentralConfiguration::mostAccounts;
    // Messages of a session waiting for the main thread: the receive loop waits at this many, so a
    // central that floods the session holds the main thread no longer than these take.
    static constexpr std::size_t mostMessagesWaiting = 64;

    // How long a session waits and how often it looks. Tests shorten them.
    struct SessionTiming {
        std::chrono::milliseconds loginTimeout{15000};    // connection to welcome, handshakes included
        std::chrono::milliseconds heartbeatPeriod{3000};  // between two "ping"
        std::chrono::milliseconds silenceLimit{20000};    // without an acknowledged "ping": the central is gone
        std::chrono::milliseconds activityPeriod{150};    // between two looks at who is speaking
        // For the device list, as for the engine's start: a server that has not answered by then
        // is taken as silent.
        std::chrono::milliseconds deviceListLimit{std::chrono::milliseconds(AudioIO::startLimit)};
    };
    SessionTiming sessionTiming;
    // The heartbeat's clock: monotonic, so a step of the wall clock neither drops a healthy session
    // nor keeps a dead one. Tests replace it.
    std::function<std::chrono::steady_clock::time_point()> sessionClock = [] { return std::chrono::steady_clock::now(); };
    // The audio server the session's engine opens: PulseAudio unless a test gives another. Set it
    // before the first join.
    AudioBackendFactory audioBackend;
    // The session engines' clock, for their playout and its report to the log: steady_clock's
    // unless a test gives another before the join.
    AudioIO::Clock audioClock;
    // Where the device list comes from: the audio server unless a test gives another. Read off the
    // main thread only, within sessionTiming.deviceListLimit.
    AudioHardware::DeviceList deviceList = &AudioHardware::list;

private:
    friend struct ModelSessionProbe;  // tests reach the session token and the talk state

    // join(), also as the reconnect policy's retry (`retry`), which never writes the keychain.
    void startJoin(bool retry);
    // The steps of one attempt to join, each back on the main thread with the attempt's token.
    void transportOpened(const QUuid& attempt, const Invitation& invitation, std::shared_ptr<Wire> wire);
    void loggedIn(const QUuid& attempt, const Invitation& invitation, const Message& welcome);
    void audioStarted(const QUuid& attempt, const Invitation& invitation);
    // `refusal`: the central's refusal of this attempt, said while the retries go on.
    void attemptFailed(const QUuid& attempt, bool passwordLogin, const std::string& text,
                       const std::string& refusal = {});
    // As above with the failure itself, told in the operator's words (sessionFailureText).
    void attemptFailed(const QUuid& attempt, bool passwordLogin, std::exception_ptr failure);
    // The central refused the latest attempt (an answer, not a lost central): kept while the
    // retries go on, since a password or key mended on the central's side is picked up by the next
    // one. Any other outcome, and the operator's own end, ends it.
    std::string joinRefusal_;
    // The operator's text for a failure of the session (describe). A message that could not be read
    // or written, or a relay's answer that is not JSON, is told in plain words, and the JSON
    // library's own detail goes to the diagnostic log only.
    std::string sessionFailureText(std::exception_ptr failure);
    // The session's loops: heartbeat, activity clock and the receive loop.
    void startLoops(const QUuid& attempt);
    void heartbeatTick(const QUuid& attempt);
    void activityTick(const QUuid& attempt);
    // The key of the level settings of the invitation's server and user; none without an invitation.
    std::optional<std::string> levelsKey() const;
    void loadLevels();
    void sendLevels();
    // Ends the session's threads before the members they use go (the model's destruction), and
    // lets the audio go without waiting for it.
    void endSession();
    // The engines of this model that did not answer in time and have not let go yet: while there
    // is one, no join makes another.
    std::shared_ptr<HungEngines> hungAudio_;
    // A retry of the reconnect policy that came while an engine was hung: it runs once the engine
    // has let go.
    bool retryWhenAudioLetsGo_ = false;
    void audioLetGo();
    // The device list read under way, and whether another was asked for meanwhile.
    bool readingDevices_ = false;
    bool devicesAgain_ = false;

    // Where an attempt's blocking network work and then the session's receive loop run, one after
    // the other: a new attempt starts only once the previous session's loop has ended, so no frame
    // of an old session reaches the audio engine of a new one.
    std::unique_ptr<SerialWorker> sessionNetwork_;
    // Where the audio engine is started and stopped, in the order asked: leave() hands the stop here
    // and goes on, so a stuck device never holds the window.
    std::unique_ptr<SerialWorker> sessionAudio_;
    // Ends a relay tunnel still opening when the attempt is abandoned.
    std::stop_source attemptStop_;
    std::unique_ptr<QTimer> loginWatchdog_;
    // Who is heard in the current session: fed by the receive loop, read by the activity clock.
    std::shared_ptr<ReceivedVoiceActivity> voiceActivity_;
    // The messages the receive loop has handed to the main thread and it has not handled yet;
    // closed when the session ends, so a loop waiting for room goes.
    std::shared_ptr<HandOver> handOver_;
    // The gate's send errors go to the current session's handler; none between sessions.
    struct GateErrors {
        std::mutex lock;
        std::function<void(std::exception_ptr)> handler;
    };
    std::shared_ptr<GateErrors> gateErrors_;
    // Where a connection test waits for the central, and how the model's end cuts it short.
    std::unique_ptr<SerialWorker> connectionCheck_;
    std::stop_source checkStop_;

    // ---- Talk flow (ModelTalk.cpp) ----
public:
    // A press of `target` ("ptt", "priority", "group:<name>", "user:<name>") by `source`.
    void activate(const std::string& target, const std::string& source, bool latch);
    // Ends any talk and any latch at once.
    void stopTalk();
    void selectGroup(const std::string& name);
    void selectUser(const std::string& name);
    void setListening(const std::string& channel, bool enabled);
    void togglePriorityListen(const std::string& channel);
    void changePage(int step);
    std::optional<ChannelSet> currentPage() const;
    void clearChannels();
    void subscribeProgram();
    std::string targetSummary() const;
    bool hasSelection() const;
    TextList visibleUsers() const;
    // A user's display name, else the name itself.
    std::string shown(const std::string& user) const;

private:
    friend struct ModelTalkProbe;  // tests give the model a connected Wire of their own
    // Closes the gate, sends "talk" with the next revision and opens the gate again.
    void requestTalk(const TextSet& groups, const TextSet& users, bool priority);
    // On the control path of the session's Wire, without waiting; nothing without a Wire.
    void send(const Message& message);

    // ---- Remote control (ModelRemote.cpp) ----
public:
    // A remote press that is never released ends after this long.
    static constexpr std::chrono::seconds remoteLeaseLength{60};

    // Starts the local HTTP control server when it does not run, stops it when it does.
    void toggleControl();
    // One command of the HTTP control; throws VeltranoError rejected with the refusal's text.
    ControlStatus remote(const ControlCommand& command);
    // The clock of the remote press's lease: the event loop's unless a test gives a manual one.
    void useLeaseScheduler(Scheduler& scheduler) { leaseScheduler_ = &scheduler; }

private:
    // The 60 s lease of the remote press by `source`, replacing any earlier one.
    void startRemoteLease(const std::string& source);
    void cancelRemoteLease();
    void controlStarted(ControlServer* server);

    Scheduler* leaseScheduler_ = &scheduler_;
    Scheduler::Token remoteLeaseToken_ = 0;  // 0 while no lease stands

    // ---- Internet relay control (ModelRelay.cpp) ----
public:
    // What the relay publishes of the running central: the port its bridges connect to on
    // 127.0.0.1, and the login-info record when the central offers password login.
    struct RelayedCentral {
        std::uint16_t port = 0;
        std::optional<PasswordLogin::Info> loginInfo;
    };

    static constexpr const char* relayKeyMissingText = "Informe a chave administrativa configurada na hospedagem.";
    // The relay reads the key byte for byte: an accent or a blank would make the two sides disagree.
    static constexpr const char* relayKeyUnusableText =
        "A chave administrativa precisa de pelo menos 32 caracteres, sem espaços nem acentos.";
    static constexpr const char* relayRunningText =
        "Central disponível pela ponte. Exporte os convites pela internet na aba Central.";
    static constexpr const char* relayStartFailedText = "Não foi possível ativar a ponte: ";
    static constexpr const char* relayStoppedText = "Acesso pela internet desativado.";
    static constexpr const char* relayKeyCreatedText = "Chave criada. Use esta mesma chave na hospedagem da ponte.";
    static constexpr const char* relayNoSavedKeyText = "Nenhuma chave salva neste computador.";
    static constexpr const char* relayKeyLoadedText = "Chave administrativa carregada.";
    static constexpr const char* relayWaitingText = "Ponte desconectada. ";
    static constexpr const char* relayKeyRefusedWaitingText =
        "A ponte recusou a chave administrativa. Confira a chave configurada na hospedagem. ";

    // Starts the relay host for the running central when none runs, or stops the one that runs.
    // Returns at once; the registration goes on off the main thread and reports in internetStatus.
    void toggleInternet();
    // Stops the relay host without waiting for it. `retry` false (the operator, the central's stop)
    // also ends the reconnect and the wish to run the relay; true keeps both for the reconnect.
    void stopInternet(bool retry);
    // A new random administrator key in relayHostToken; it is stored at the next start.
    void generateRelayCredential();
    // The stored administrator key into relayHostToken, once the keychain answers.
    void loadRelayCredential();
    static constexpr const char* relayKeyWaitingText =
        "Aguardando o chaveiro do sistema para ler a chave administrativa.";
    // What the operator reads while the next attempt waits `seconds` (the reconnect's waiting action).
    void showRelayRetry(int seconds);

    // The running central as the relay sees it; nothing while no central runs with a configuration.
    std::optional<RelayedCentral> relayedCentral() const;

    // The keychain account of the administrator key (RelayCredentials::account); tests use their own.
    void useRelayCredentialAccount(std::string account) { relayCredentialAccount_ = std::move(account); }
    // The timing of the relay hosts the model starts from now on; tests set times of their own.
    void useRelayHostTiming(RelayHost::Timing timing) { relayHostTiming_ = timing; }
    // Relay calls (a host's start or stop) still running off the main thread; each one's result is
    // queued for the main thread before it ends.
    int relayCallsRunning() const { return relayCalls_.activeThreadCount(); }

private:
    void startRelay(std::shared_ptr<RelayHost> host, RelayedCentral central, QUuid generation);
    void relayStarted(std::shared_ptr<RelayHost> host, QUuid generation);
    void relayStartFailed(std::shared_ptr<RelayHost> host, QUuid generation, const std::string& reason, bool keyRefused);
    void relayLost(QUuid generation, const std::string& message);
    // Reads the stored key, then runs `then` unless the keychain failed to answer.
    void loadRelayCredential(std::function<void()> then);
    // The start once the keychain has kept the key.
    void commitInternetStart();
    // RelayHost blocks its caller: its start and stop run on relayCalls_, never on the main thread.
    void callRelay(std::function<void()> call);
    // Stops the current host and waits for every relay call still running (the model's destruction).
    void endRelayCalls();

    std::shared_ptr<RelayHost> relayHost_;  // the host of the latest start; none after a stop or failed start
    // The relay refused the key at the latest attempt: said while the retries go on, since a key
    // fixed on the relay's side is picked up by the next one. Any other outcome, and any stop, ends it.
    bool relayKeyRefused_ = false;
    std::string relayCredentialAccount_ = RelayCredentials::account;
    RelayHost::Timing relayHostTiming_;
    QThreadPool relayCalls_;

    // ---- Tally control (ModelTally.cpp) ----
public:
    static constexpr const char* tallyOffText = "Tally desligado.";
    static constexpr const char* tallyWaitingText = "Inicie a central para ler o mixer.";
    static constexpr const char* tallyRefusedText = "Informe o IP do mixer.";

    // Stops and forgets the reader, empties `tallyStates`, and hands the central it fed an empty
    // map, after the reader's last one, so no participant keeps a light the mixer no longer gives.
    // Never waits for the reader: it is stopped on the outbox's thread, before any later reader
    // starts.
    void stopTally();
    // A new reader for the mixer of `configuration` while the central runs; none otherwise.
    void restartTally();
    // Stores the mixer the tally page chose (none, `std::optional<TallySettings>()`, turns tally
    // off): validated, remembered, applied live to a running central, and the reader restarted.
    // Nothing in the client role or without a configuration.
    void setTally(std::optional<TallySettings> settings);

private:
    // Declared before the reader, which hands it maps until it is destroyed.
    std::unique_ptr<TallyOutbox> tallyOutbox_;
    std::shared_ptr<TallyReader> tallyReader_;  // shared with the outbox's start and stop
    std::shared_ptr<Central> tallyCentral_;  // the central the current reader feeds
    // ---- end of tally control ----

private:
    // Turns a failure into the text of a status line, in Portuguese: a message the central sent that
    // could not be read, one for it that could not be written, or a relay's answer that is not JSON,
    // never in the JSON library's words.
    static std::string describe(const std::exception& failure);
    // A keychain that refused the saved invitation: the reason on the status line, the keychain's
    // own words in the diagnostic log.
    void keychainRefused(const SavedAccessError& refusal);
    static constexpr const char* unreadableMessageText = "A central enviou uma mensagem que não pôde ser lida.";
    static constexpr const char* unwritableMessageText = "Não foi possível escrever uma mensagem para a central.";
    // A status line, known by its setter.
    using StatusSetter = void (VeltranoModel::*)(std::string);
    // Writes the settings store. A failure is shown with `show` (the status line of the page that
    // wrote) and recorded in the diagnostic log once for a run of saves that fail alike; false then,
    // so that no success is claimed. A save that works writes what the failed ones held, and every
    // line still showing a failure of the store is emptied.
    bool saveSettings(StatusSetter show);
    // A save that did not happen: shown with `show`, logged unless `show` already had it; false.
    bool saveFailed(StatusSetter show, const std::string& failure);
    const std::string& shownIn(StatusSetter line) const;
    // The store's failure each line was given, until a save works (member pointers have no order).
    std::vector<std::pair<StatusSetter, std::string>> storeFailures_;
    // Saves `invitation` in the keychain while automatic connection is on, once per invitation and
    // turn of the switch: a locked keyring answers every write with a password dialog that takes
    // all input. A refusal is shown in `status`.
    void offerToKeychain(const Invitation& invitation);

    const AppRole role_;
    std::unique_ptr<Settings> settings_;
    Diagnostics& diagnostics_;
    // The log as audio engines reach it: they may outlive the model (hung, or stopping on a thread
    // of their own), so the model cuts it as it goes.
    std::shared_ptr<Revocable<Diagnostics>> engineLog_ = std::make_shared<Revocable<Diagnostics>>(diagnostics_);
    AudioIO::Log engineLog() const;
    const std::string invitationItem_;
    // The invitation last offered to the keychain since the switch was turned on, whatever the
    // keychain answered.
    std::optional<Invitation> keychainOffered_;
    // The restore's read of the saved invitation, answered on a later turn of the event loop.
    void readSavedInvitation();
    void savedInvitationRead(SavedAccess::ReadAnswer answer);
    // The operator chose an invitation or a join: the restore's late answer no longer counts.
    void dropSavedInvitationRead();
    Generation keychainRead_;
    bool readingKeychain_ = false;
    // Asks the keychain to keep `data` under `account` of `service`; `done` gets the refusal or
    // nothing, on a later turn of the loop (never once the model is gone).
    void keepInKeychain(const std::string& service, const std::string& account, const std::string& data,
                        SavedAccess::DataForm form, std::function<void(std::optional<SavedAccessError>)> done);
    int keychainCalls_ = 0;  // writes and key reads asked and not answered yet
    // The latest write of the saved invitation: an older one's refusal is no longer news.
    Generation keychainWrite_;
    std::chrono::milliseconds keychainLimit_ = keychainReadLimit;

    EventLoopScheduler scheduler_;
    std::unique_ptr<AutomaticConnection> clientReconnect_;
    std::unique_ptr<AutomaticConnection> serverReconnect_;
    std::unique_ptr<AutomaticConnection> relayReconnect_;

    AudioLevelProcessor levelProcessor_;

    // Client session.
    std::shared_ptr<Wire> wire_;
    TalkControl control_;
    PTTGesture gesture_;
    Generation session_;
    std::unique_ptr<QTimer> heartbeat_;
    std::unique_ptr<QTimer> activityClock_;
    std::chrono::steady_clock::time_point lastPong_ = std::chrono::steady_clock::now();

    // The client's audio: a fresh engine for every join (so that one whose device hung never holds
    // the next session), and one gate for the life of the model. The engine is handed to the audio
    // worker for its stop, never released on the main thread.
    std::shared_ptr<AudioIO> audio_;
    std::shared_ptr<AudioIO> makeAudio();
    TransmissionGate gate_;
    // The microphone path of the current session's engine, from its capture thread to the gate:
    // cut when the session ends, so that an engine that outlives it (hung, or started after its
    // join was abandoned) hands no frame to the next session or to a model that is gone.
    struct Microphone {
        AudioLevelProcessor& processor;
        TransmissionGate& gate;
    };
    Microphone microphonePath_{levelProcessor_, gate_};
    std::shared_ptr<Revocable<Microphone>> microphone_;
    // The local HTTP control endpoint while it is switched on.
    std::unique_ptr<ControlServer> controlServer_;

    // Central.
    CentralConfiguration editorDraft_ = CentralConfiguration::empty();
    std::shared_ptr<Central> central_;
    Generation centralGeneration_;

    // Internet relay and tally.
    Generation internetGeneration_;
    Generation tallyGeneration_;

    // ---- The central in the model (private) ----
    // toggleCentral's start, `centralBusy` already set.
    void startCentral();
    void stopCentral();
    void centralStarted(const std::shared_ptr<Central>& central, std::exception_ptr failure);
    void centralLogged(const std::string& line);
    void centralFailed(const std::string& text);
    void centralFailureStopped();
    void applyLive(const CentralConfiguration& configuration);
    void adopt(const CentralConfiguration& configuration);
    // A chosen file's configuration, validated, or the text that refuses it.
    using LoadedConfiguration = Result<CentralConfiguration, std::string>;
    // The outcome of the load `load`; nothing unless it is still the newest.
    void configurationLoaded(const QUuid& load, LoadedConfiguration result);
    // The newest load's file is read, or a configuration set meanwhile overtook it: a start that
    // waited for it goes ahead.
    void configurationReadEnded();
    // The token of the newest load of a chosen file.
    Generation configurationLoad_;
    // The newest load's file is still being read, and whether a start waits for it.
    bool configurationReading_ = false;
    bool startAfterRead_ = false;
    static std::string describe(std::exception_ptr failure);

    void readHardwareRoutes();
    void bridgesStarted(std::exception_ptr failure);
    void bridgeFailed(const std::shared_ptr<Central>& central, const std::string& message);
    static std::string rendered(std::exception_ptr failure);
    // The token of the bridges' current run: a failure reported by an earlier run is dropped.
    Generation bridgeGeneration_;
    std::unique_ptr<AudioBridges> bridges_ = std::make_unique<AudioBridges>(&AudioHardware::list, engineLog());

    // A manual stop owns `centralBusy` from its first step to its last: a failure reported meanwhile
    // is the stop's own business and must not free the toggle early.
    bool centralStopping_ = false;
    std::unique_ptr<ActivityInhibitor> awake_;
    // Handed at the end to a thread of its own, which waits for the read under way: its jobs
    // reach the model only through the main thread's posts.
    std::unique_ptr<SerialWorker> configurationReads_;
    // Last, so they are joined before anything their jobs use goes.
    std::unique_ptr<SerialWorker> derivations_;
    std::unique_ptr<SerialWorker> centralWork_;
    // Destroyed first: takes the bridges off the central before either goes, so the central never
    // hands a frame to a bridge's audio that no longer exists.
    struct BridgesOffCentral {
        VeltranoModel& model;
        ~BridgesOffCentral();
    };
    BridgesOffCentral bridgesOffCentral_{*this};
};

}  // namespace veltrano
