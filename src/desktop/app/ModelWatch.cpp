/*
 * Funnels the notify signals of the model's own properties into one zero-interval timer whose
 * timeout calls the view's callback; flush() makes that same call early.
 */
#include "app/ModelWatch.h"

#include <QMetaMethod>
#include <QMetaProperty>

#include "app/VeltranoModel.h"

namespace veltrano {

ModelWatch::ModelWatch(VeltranoModel& model, std::function<void()> changed, QObject* parent)
    : QObject(parent), changed_(std::move(changed)) {
    pending_.setSingleShot(true);
    pending_.setInterval(0);
    connect(&pending_, &QTimer::timeout, this, [this] {
        if (changed_) changed_();
    });
    const QMetaObject& meta = *model.metaObject();
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("modelChanged()"));
    // Starts past inherited properties such as objectName. Two properties sharing one notify
    // signal connect twice, and the pending check in modelChanged() absorbs the second call.
    for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index) {
        const QMetaProperty property = meta.property(index);
        if (property.hasNotifySignal()) connect(&model, property.notifySignal(), this, slot);
    }
}

void ModelWatch::modelChanged() {
    if (!pending_.isActive()) pending_.start();
}

void ModelWatch::flush() {
    if (!pending_.isActive()) return;
    pending_.stop();
    if (changed_) changed_();
}

}  // namespace veltrano
