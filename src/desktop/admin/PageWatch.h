#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace veltrano {

class VeltranoModel;

// A settings page's redraw: once, on the next turn of the event loop, after any published field of
// the model changed. A burst of changes redraws once, and never inside a model setter, so a page
// that calls the model while it redraws cannot re-enter itself.
class PageWatch : public QObject {
    Q_OBJECT
public:
    PageWatch(VeltranoModel& model, std::function<void()> changed, QObject* parent);

    // Runs a pending redraw now (tests, the renderer before it draws).
    void flush();

public slots:
    void modelChanged();

private:
    std::function<void()> changed_;
    QTimer pending_;
};

}  // namespace veltrano
