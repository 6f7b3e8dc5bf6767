#pragma once

class QWidget;

namespace skivora {

// Tells an X11 window manager that a dialog of fixed size can only be moved and closed:
// no resize handles, no minimise or maximise. Qt's own hints always offer resizing, and
// managers that offer maximise to any resizable window (or minimise to any dialog they
// do not see as fixed) then show those buttons. Call from the dialog's showEvent, after
// Qt has written its hints and before the window is mapped; does nothing elsewhere.
void KeepFixedSizeFrame(QWidget* dialog);

}  // namespace skivora
