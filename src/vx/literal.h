// Plain data written as text in Python's literal syntax, the syntax manifests are read in:
//   {'address': '10.0.0.5', 'version': '7.4'}
// Texts in single quotes (double quotes when the text holds a single quote and no double quote),
// True/False/None, whole and floating-point numbers, lists and mappings (keys in sorted order).
#pragma once

#include <QString>
#include <QVariant>

namespace vx {

QString literal(const QVariant &value);

// A value as Python's str() shows it: texts unchanged, everything else as its literal.
QString pythonText(const QVariant &value);

}  // namespace vx
