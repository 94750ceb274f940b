/*
 * Walks a widget tree depth first and collects a slash-joined path of labels, from the root down,
 * for each widget lacking an objectName. Which children count is decided in walk; unnamedWidgets
 * checks the root itself and then starts the walk.
 */
#include "tests/support/widgetNames.h"

#include <QRegularExpression>
#include <QScrollArea>
#include <QWidget>

namespace testsupport {

namespace {

bool isQtClass(const QWidget *widget)
{
    // Matches class names such as QLabel but not the project's own classes, such as VexaPage.
    static const QRegularExpression qtName(QStringLiteral("^Q[A-Z]"));
    return qtName.match(QString::fromLatin1(widget->metaObject()->className())).hasMatch();
}

bool isPlainContainer(const QWidget *widget)
{
    const QString name = QString::fromLatin1(widget->metaObject()->className());
    return name == QLatin1String("QWidget") || name == QLatin1String("QFrame") || name == QLatin1String("QGroupBox");
}

// An unnamed widget is shown by its class name, so its path still locates it.
QString label(const QWidget *widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

void walk(const QWidget *widget, const QString &path, QStringList &unnamed)
{
    QList<const QWidget *> inside;
    // This test comes before the class test because QScrollArea is a Qt class, so its content
    // widget would otherwise be skipped along with the viewport and bars.
    if (const auto *scroll = qobject_cast<const QScrollArea *>(widget)) {
        if (scroll->widget())
            inside << scroll->widget();
    } else if (!isQtClass(widget) || isPlainContainer(widget)) {
        for (const QWidget *child : widget->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            inside << child;
    }
    for (const QWidget *child : inside) {
        const QString childPath = path + QLatin1Char('/') + label(child);
        if (child->objectName().isEmpty())
            unnamed << childPath;
        walk(child, childPath, unnamed);
    }
}

}  // namespace

QStringList unnamedWidgets(const QWidget *root)
{
    QStringList unnamed;
    if (root->objectName().isEmpty())
        unnamed << label(root);
    walk(root, label(root), unnamed);
    return unnamed;
}

}  // namespace testsupport
