// Finding the widgets of a page or dialog that have no objectName, so a test can insist that every
// widget can be found by name (by tests and by accessibility tools).
//
// The widgets walked are the ones the code under test makes: the root's children and, below them,
// the children of plain containers (QWidget, QFrame, QGroupBox), of a scroll area's content widget
// and of the project's own widget classes (any class not named like Qt's, Q followed by a capital).
// The children a Qt control makes for itself (a scroll area's viewport and scroll bars, a combo
// box's list, a text edit's viewport, a button box's buttons) are the control's inside and are not
// walked.
#pragma once

#include <QStringList>

class QWidget;

namespace testsupport {

// One line per widget without an objectName: its class and the names of its parents, from the
// root down ("finishedPage/finishedScroll/finishedRows/QLabel"). Empty when every one has a name.
QStringList unnamedWidgets(const QWidget *root);

}  // namespace testsupport
