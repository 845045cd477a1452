// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QStringList>

// What one of the lab's logging categories says while this lives, from any
// thread, switched on as QT_LOGGING_RULES='<category>=true' would.
class CategoryLines {
public:
    explicit CategoryLines(const char *category)
    {
        {
            QMutexLocker lock(&mutex());
            this->category() = category;
            taken().clear();
        }
        QLoggingCategory::setFilterRules(QString::fromLatin1(category) + QStringLiteral("=true"));
        previous_ = qInstallMessageHandler(&take);
    }
    ~CategoryLines()
    {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
    }
    CategoryLines(const CategoryLines &) = delete;
    CategoryLines &operator=(const CategoryLines &) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&mutex());
        return taken();
    }
    QString text() const { return lines().join(QLatin1Char('\n')); }

private:
    static void take(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        QMutexLocker lock(&mutex());
        if (context.category && category() == context.category)
            taken() << message;
    }
    static QMutex &mutex()
    {
        static QMutex instance;
        return instance;
    }
    static QByteArray &category()
    {
        static QByteArray name;
        return name;
    }
    static QStringList &taken()
    {
        static QStringList lines;
        return lines;
    }

    QtMessageHandler previous_ = nullptr;
};
