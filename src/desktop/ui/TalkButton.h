#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

namespace veltrano {

class PressToTalkSurface;
class VeltranoModel;

// The console's big round talk button (202 by 202 pixels where the window has room): holding it
// talks to the selection, a double click keeps the microphone open. A press surface covers it; the
// button itself only draws the ring, the disc and the labels from the model's talk state, at the
// square size it is given.
class TalkButton : public QWidget {
public:
    static constexpr int side = 202;
    // Still an easy target for a hand, and room for its three lines.
    static constexpr int smallestSide = 150;
    static constexpr const char* target = "ptt";
    static constexpr const char* source = "mouse:ptt";

    explicit TalkButton(VeltranoModel& model, QWidget* parent = nullptr);

    // Reads the model again: the surface's enabling and callbacks, and what the button shows.
    void refresh();

    PressToTalkSurface& surface() { return *surface_; }
    bool showsTalking() const { return talking_; }

    // Whether the surface may start a press: connected, something selected, no priority call of ours.
    static bool pressEnabled(bool connected, bool hasSelection, bool priorityTalking);
    static bool pressEnabled(const VeltranoModel& model);
    // The release rule of every hold-to-talk control: a release ends the talk only while the
    // current gesture still carries this control's source and is not latched.
    static bool releaseEndsTalk(const std::optional<std::string>& gestureSource, bool gestureLatched,
                                const std::string& source);
    static bool releaseEndsTalk(const VeltranoModel& model, const std::string& source);
    // Gives a hold-to-talk surface the talk of `target` from `source`: a press talks, a release ends
    // it by the rule above, a double click latches it unless `latch` is false. The callbacks hold
    // the model weakly: they may outlive the control (see PressToTalkSurface).
    static void holdToTalk(PressToTalkSurface& surface, bool enabled, VeltranoModel& model, const std::string& target,
                           const std::string& source, bool latch = true);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VeltranoModel& model_;
    PressToTalkSurface* surface_;
    bool talking_ = false;
};

}  // namespace veltrano
