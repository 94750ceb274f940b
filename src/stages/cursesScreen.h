// The one curses screen of the headless run, shared by the download and the install stage. The
// download stage gives the terminal back at its end and the install stage's next drawing takes the
// screen again; release() at the end of the run or on an interrupt leaves a working terminal.
//
// Curses exists on Linux and macOS only (cursesScreen_posix.cpp); on Windows (cursesScreen_win.cpp)
// no screen is ever available and the run prints its progress as lines.
#pragma once

#include <QString>

namespace cursesScreen {

// Whether standard output is a terminal that can carry a curses screen.
bool available();

// Takes the terminal (no echo, keys at once, cleared). Safe to call again after release().
// False when no curses display can be set up.
bool acquire();

// Writes text at a row and column and refreshes; takes the screen again when it was released.
void write(int row, int column, const QString &text);

// Gives the terminal back: keypad off, echo on, line buffering back, curses mode ended.
void release();

bool isActive();

}  // namespace cursesScreen
