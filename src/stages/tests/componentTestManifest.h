// The sample manifest the component selection tests share (the model's and the page's).
#pragma once

#include <QByteArray>
#include <QString>

namespace componentTests {

// vexa-core, vexa-supervisor (at `supervisorVersion`) and vexa-worker for this machine's key, a
// second key with a different set, and groups for a role ("s", "w"), "c", custom, upgrade,
// uninstall and download only.
inline QByteArray manifestText(const QString &supervisorVersion = QStringLiteral("7.5-1"))
{
    return QStringLiteral(R"(
version = '7.5-1'
all_components = {
    'Ubuntu-22.04-amd64': [
        {'name': 'vexa-core', 'display': 'Core', 'version': '7.5-1', 'grouping': ['c', 's', 'w']},
        {'name': 'vexa-supervisor', 'display': 'Supervisor', 'version': '%1',
         'grouping': ['c', 's'], 'exclusion': ['w'], 'dependencies': ['vexa-core']},
        {'name': 'vexa-worker', 'display': 'Worker', 'version': '7.5-1', 'grouping': ['c', 'w'],
         'exclusion': ['s'], 'dependencies': ['vexa-core']},
    ],
    'CENTOS-7-x86_64': [
        {'name': 'vexa-core', 'display': 'Core', 'version': '7.5-1'},
        {'name': 'vexa-tools', 'display': 'Tools', 'version': '7.5-1'},
    ],
}
component_groups = [
    {'identifier': 'c', 'display': 'Complete'},
    {'identifier': 's', 'display': 'Supervisor'},
    {'identifier': 'w', 'display': 'Worker'},
    {'identifier': 'm', 'display': 'Custom'},
    {'identifier': 'u', 'display': 'Upgrade'},
    {'identifier': 'n', 'display': 'Uninstall', 'name': 'uninstall'},
    {'identifier': 'd', 'display': 'Download only'},
]
)")
        .arg(supervisorVersion)
        .toUtf8();
}

}  // namespace componentTests
