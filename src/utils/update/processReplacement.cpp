/*
 * Sends every process replacement through one function-local replacer, which a ScopedReplacer may
 * set while it lives; when none is set, the native exec runs instead.
 */
#include "utils/update/processReplacement.h"

namespace processReplacement {

namespace {
Replacer &currentReplacer()
{
    static Replacer replacer;
    return replacer;
}
}  // namespace

QString replaceProcess(const QString &program, const QStringList &arguments)
{
    if (currentReplacer())
        return currentReplacer()(program, arguments);
    return replaceProcessNative(program, arguments);
}

// Saves the replacer in place so the destructor can put it back, which lets scoped replacers nest.
ScopedReplacer::ScopedReplacer(Replacer replacer) : previous_(currentReplacer())
{
    currentReplacer() = std::move(replacer);
}

ScopedReplacer::~ScopedReplacer()
{
    currentReplacer() = previous_;
}

}  // namespace processReplacement
