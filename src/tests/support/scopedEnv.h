// Environment variables changed for the lifetime of the object: each one it touched is put back
// as it was (its old value, or unset) when the object goes, in reverse order of the changes.
//
//   testsupport::ScopedEnv env("VEXA_AUTO_ANSWERS", "Error=Ok");
//   env.unset("USER");
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace testsupport {

class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const char *name, const QByteArray &value) { set(name, value); }
    ScopedEnv(const char *name, const QString &value) { set(name, value); }
    ScopedEnv(const char *name, const char *value) { set(name, value); }
    ~ScopedEnv()
    {
        for (const auto &saved : saved_) {
            if (saved.second)
                qputenv(saved.first.constData(), *saved.second);
            else
                qunsetenv(saved.first.constData());
        }
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

    void set(const char *name, const QByteArray &value)
    {
        remember(name);
        qputenv(name, value);
    }
    void set(const char *name, const QString &value) { set(name, value.toUtf8()); }
    void set(const char *name, const char *value) { set(name, QByteArray(value)); }
    void unset(const char *name)
    {
        remember(name);
        qunsetenv(name);
    }

private:
    void remember(const char *name)
    {
        std::optional<QByteArray> value;
        if (qEnvironmentVariableIsSet(name))
            value = qgetenv(name);
        saved_.prepend({QByteArray(name), value});
    }
    QList<QPair<QByteArray, std::optional<QByteArray>>> saved_;
};

}  // namespace testsupport
