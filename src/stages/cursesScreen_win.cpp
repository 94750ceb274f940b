#include "stages/cursesScreen.h"

// Windows has no curses: the headless run never gets a screen and writes progress lines instead.
namespace cursesScreen {

bool available()
{
    return false;
}

bool acquire()
{
    return false;
}

void write(int, int, const QString &)
{
}

void release()
{
}

bool isActive()
{
    return false;
}

}  // namespace cursesScreen
