#include "app/KeyRepeatReports.h"

#include <QGuiApplication>

// After every Qt header: Xlib's macros (None, Bool, Status) break them.
#include <X11/XKBlib.h>

namespace veltrano {

bool reportKeyRepeatsWithoutReleases() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application) return false;
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) return false;
    // A round trip: the answer says whether the server now reports repeats this way.
    Bool supported = False;
    const Bool taken = XkbSetDetectableAutoRepeat(x11->display(), True, &supported);
    return taken && supported;
}

}  // namespace veltrano
