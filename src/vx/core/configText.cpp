/*
 * Parses and rewrites line-based configuration text. Both configStrToDict and configDictToStr
 * split text with splitLines and recognise settings with parseSetting, so any line read as a
 * setting is one the rewriter replaces or drops. settingLine formats new lines.
 * invalidSettingReason checks keys against the same rule before writing, so written settings parse
 * back as the same keys.
 */
#include "vx/core/configText.h"

#include <QRegularExpression>
#include <QSet>

namespace vxcore {

namespace {

struct Setting {
    QString key;
    QString value;
};

// A setting line is "key = value" with a key without blanks; anything else is not a setting.
bool parseSetting(const QString &line, Setting *setting)
{
    // A key's first character may not be a blank, "=", "#" or ";", and later ones may not be
    // blanks or "=". The value is everything after the first "=". Example: "  vx_supervisor =
    // host:1 " gives key "vx_supervisor" and value "host:1", while "a b = c" is not a setting.
    static const QRegularExpression pattern(QStringLiteral("^\\s*([^\\s=#;][^\\s=]*)\\s*=(.*)$"));
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')) || trimmed.startsWith(QLatin1Char(';')))
        return false;
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return false;
    setting->key = match.captured(1);
    setting->value = match.captured(2).trimmed();
    return true;
}

QStringList splitLines(const QString &text)
{
    // Example: "a = 1\r\nb = 2\r\n" splits into "a = 1\r", "b = 2\r" and "". The empty last
    // element is dropped, then each "\r" is chopped.
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();  // the final line end does not start another line
    for (QString &line : lines) {
        while (line.endsWith(QLatin1Char('\r')))
            line.chop(1);  // Windows line ends are read, and written as plain line ends
    }
    return lines;
}

QString settingLine(const QString &key, const QString &value)
{
    // An empty value is written "key =" with no trailing blank, which parseSetting reads back as
    // an empty value.
    return value.isEmpty() ? key + QStringLiteral(" =") : key + QStringLiteral(" = ") + value;
}

}  // namespace

QString appendedSettingsComment()
{
    return QStringLiteral("# these are not included in the template");
}

QString invalidSettingReason(const QMap<QString, QString> &settings)
{
    // This is the same key rule as parseSetting, but anchored at both ends, so a key accepted here
    // parses back unchanged.
    static const QRegularExpression keyPattern(QStringLiteral("^[^\\s=#;][^\\s=]*$"));
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        if (!keyPattern.match(it.key()).hasMatch())
            return QStringLiteral("invalid configuration key '%1'").arg(it.key());
        if (it.value().contains(QLatin1Char('\n')) || it.value().contains(QLatin1Char('\r')))
            return QStringLiteral("the value of '%1' holds a line break").arg(it.key());
    }
    return {};
}

QMap<QString, QString> configStrToDict(const QString &text)
{
    QMap<QString, QString> settings;
    for (const QString &line : splitLines(text)) {
        Setting setting;
        if (parseSetting(line, &setting))
            settings.insert(setting.key, setting.value);
    }
    return settings;
}

QString configDictToStr(const QMap<QString, QString> &settings, const QString &templateText)
{
    QStringList out;
    QSet<QString> written;
    bool hasComment = false;
    for (const QString &line : splitLines(templateText)) {
        Setting setting;
        if (!parseSetting(line, &setting)) {
            // This remembers whether the template already holds the appended-settings comment, so
            // appending keys never writes it a second time.
            hasComment = hasComment || line.trimmed() == appendedSettingsComment();
            out << line;
            continue;
        }
        if (!settings.contains(setting.key) || written.contains(setting.key))
            continue;  // removed, or a repeated key whose first line already holds the value
        const QString value = settings.value(setting.key);
        out << (value == setting.value ? line : settingLine(setting.key, value));
        written.insert(setting.key);
    }

    // Kept comments and blank lines count too. An entirely empty template, or one whose lines were
    // all removed settings, gets its appended keys without the comment line.
    const bool hadTemplate = !out.isEmpty();
    bool commentWritten = hasComment;
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        if (written.contains(it.key()))
            continue;
        if (hadTemplate && !commentWritten) {
            out << appendedSettingsComment();
            commentWritten = true;
        }
        out << settingLine(it.key(), it.value());
    }
    // No lines give an empty text rather than a lone line end; otherwise the text ends with one
    // line end.
    return out.isEmpty() ? QString() : out.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace vxcore
