// Submission preferences (defaults the farm puts into submitted jobs, per tier, preset and user)
// and pipeline variables.
//
//   vx::setpreference("submission", "/job/priority", 300, "common");
//   vx::getpreferences("submission", "/job/priority");
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace vx {

// The preference rows of that type and entity path.
QVariant getpreferences(const QString &type, const QString &entityPath);
// Sets a preference. type must be "submission", tier "common" or "specific"; entityValue is
// required and sent as text (booleans as "1" and "0"); a missing preset or user is "". Throws
// InvalidArgument otherwise.
bool setpreference(const QString &type, const QString &entityPath, const QVariant &entityValue,
                   const QString &tier, const std::optional<QString> &preset = std::nullopt,
                   const std::optional<QString> &user = std::nullopt, bool mandate = false);
// Deletes a preference; the same checks of type and tier.
bool deletepreference(const QString &type, const QString &entityPath, const QString &tier,
                      const std::optional<QString> &preset = std::nullopt,
                      const std::optional<QString> &user = std::nullopt);

// The pipeline variables of those names, or all of them for none: rows with key, type, level,
// level_order, value (list and map values as the packed text stored), user, version, mandate.
QVariant getpipelinevariables(const QStringList &names = QStringList());

}  // namespace vx
