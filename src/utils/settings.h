// Settings of the installer whose values are chosen at deployment. Each has a built-in default and
// an environment variable that overrides it, so a deployment (or a test) can point the installer
// elsewhere without a rebuild.
#pragma once

#include <QString>
#include <QtGlobal>

namespace settings {

namespace detail {
inline QString value(const char *variable, const char *fallback)
{
    const QString set = qEnvironmentVariable(variable);
    return set.isEmpty() ? QString::fromLatin1(fallback) : set;
}
}  // namespace detail

// The address users are asked to write to for support.
inline QString supportEmail()
{
    return detail::value("VEXA_SUPPORT_EMAIL", "support@vexa.example.com");
}

}  // namespace settings
