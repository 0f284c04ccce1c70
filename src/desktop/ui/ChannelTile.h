#pragma once

#include <string>

#include "style/RoundedPanel.h"

class QLabel;

namespace veltrano {

class ListenToggle;
class PillButton;
class PressToTalkSurface;
class VeltranoModel;
struct Membership;

// One channel of the console's grid: holding its name talks on that channel alone (a double click
// keeps it open, the next press ends it), "Falar" marks it for the collective talk, "Ouvir" switches
// listening on a click and makes it the priority-listen channel on a one-second hold. It keeps no
// state: every redraw reads the model; the grid keeps a tile for as long as its slot shows the
// same channel, so a hold survives any change of the model.
class ChannelTile : public RoundedPanel {
public:
    static constexpr int holdHeight = 38;
    static constexpr const char* holdHelp = "Segure para falar neste canal. Duplo clique mantém aberto; novo clique encerra.";
    static constexpr const char* listenHelp = "Clique liga/desliga. Segure 1 s para prioridade de escuta.";

    ChannelTile(VeltranoModel& model, std::string channel, QWidget* parent = nullptr);

    void refresh();

    const std::string& channel() const { return channel_; }
    std::string target() const { return "group:" + channel_; }
    std::string source() const { return "mouse:group:" + channel_; }

    // The rights of one channel: a channel the permissions do not name has neither.
    static Membership rightsOn(const VeltranoModel& model, const std::string& channel);
    // Whether holding the name may start a talk.
    static bool holdEnabled(bool connected, bool talkRight, bool lockChannels);
    // Whether "Falar" may be clicked.
    static bool markEnabled(bool talkRight, bool talkRequested, bool lockChannels);

    PressToTalkSurface& surface() { return *surface_; }
    PillButton& markButton() { return *mark_; }
    ListenToggle& listenToggle() { return *listen_; }
    QString abbreviation() const;
    QLabel& nameLabel() { return *name_; }

private:
    VeltranoModel& model_;
    const std::string channel_;
    QWidget* hold_;
    QWidget* abbreviation_;
    QLabel* name_;
    PressToTalkSurface* surface_;
    PillButton* mark_;
    ListenToggle* listen_;
};

}  // namespace veltrano
