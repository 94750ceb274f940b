#include "stages/cursesScreen.h"

#include "utils/base/log.h"

#include <QMutex>

#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace cursesScreen {

namespace {

QMutex mutex;
WINDOW *screen = nullptr;
bool active = false;

bool acquireLocked()
{
    if (active)
        return true;
    if (!screen) {
        screen = initscr();
        if (!screen)
            return false;
    } else {
        refresh();  // returns to curses mode after endwin()
    }
    noecho();
    cbreak();
    keypad(screen, TRUE);
    clear();
    refresh();
    active = true;
    // Log lines for the terminal wait until the screen is given back (a --stderr file gets them
    // at once); failures show in the screen's rows meanwhile.
    if (isatty(STDERR_FILENO))
        vlog::holdTerminalLines(true);
    return true;
}

}  // namespace

bool available()
{
    if (!isatty(STDOUT_FILENO))
        return false;
    int error = 0;
    return setupterm(nullptr, STDOUT_FILENO, &error) == OK;
}

bool acquire()
{
    QMutexLocker lock(&mutex);
    return acquireLocked();
}

void write(int row, int column, const QString &text)
{
    QMutexLocker lock(&mutex);
    if (!acquireLocked())
        return;
    mvaddstr(row, column, text.toLocal8Bit().constData());
    refresh();
}

void release()
{
    QMutexLocker lock(&mutex);
    if (!active)
        return;
    keypad(screen, FALSE);
    echo();
    nocbreak();
    endwin();
    active = false;
    vlog::holdTerminalLines(false);
}

bool isActive()
{
    QMutexLocker lock(&mutex);
    return active;
}

}  // namespace cursesScreen
