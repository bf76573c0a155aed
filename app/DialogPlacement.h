// Where dialogs open: centred over the window they belong to, inside the
// screen. A window manager places a window where the program asks, and a
// dialog's size is only final once it is shown (its layout, a message
// box's text), so the place is taken again once the size has settled.
#pragma once

class QApplication;
class QWidget;

namespace tarnwick::app {

// Installs the placement for every dialog of the application (once).
void CentreDialogsOverParents(QApplication& application);
// Centres window's frame over the frame of over, kept inside over's screen.
void CentreOver(QWidget* window, const QWidget* over);

}  // namespace tarnwick::app
