// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>
#include <type_traits>

// A control under root found by its objectName, as tools, screen readers and
// the end-to-end scripts see the window. A name that is missing, taken
// twice, or on a control of another type ends the test there with the name
// in the message, rather than let it go on with a control it didn't mean.
template <class T = QWidget> T *control(QWidget *root, const char *objectName)
{
    static_assert(std::is_base_of_v<QWidget, T>, "a control is a widget");
    const QList<QWidget *> found = root->findChildren<QWidget *>(QString::fromLatin1(objectName));
    const QByteArray rootName = root->objectName().toLatin1();
    if (found.isEmpty())
        qFatal("no control named %s under %s", objectName, rootName.constData());
    if (found.size() > 1)
        qFatal("%d controls named %s under %s", int(found.size()), objectName, rootName.constData());
    T *typed = qobject_cast<T *>(found.first());
    if (!typed)
        qFatal("the control named %s is a %s, not a %s", objectName, found.first()->metaObject()->className(),
               T::staticMetaObject.className());
    return typed;
}
