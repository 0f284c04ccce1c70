#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace veltrano {

class VeltranoModel;

// Tells a view once, on the next turn of the event loop, that one or more of the model's published
// fields changed: every change signal of the model is watched, and a burst of changes (one model
// operation sets several fields) redraws once. The redraw never runs inside a model setter, so a
// view that calls the model while it redraws cannot re-enter itself.
class ModelWatch : public QObject {
    Q_OBJECT
public:
    ModelWatch(VeltranoModel& model, std::function<void()> changed, QObject* parent);

    // Runs a pending redraw now (tests, and the renderer before it draws).
    void flush();

public slots:
    void modelChanged();

private:
    std::function<void()> changed_;
    QTimer pending_;
};

}  // namespace veltrano
