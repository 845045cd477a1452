#pragma once

#include <QObject>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// Whether a screen reader runs on this desktop, as the accessibility bus's status says.
class ScreenReaderWatch : public QObject {
    Q_OBJECT
public:
    explicit ScreenReaderWatch(QObject *parent = nullptr);
    // Starts listening on the session bus. Never blocks: the first answer and every change arrive as runningChanged.
    void start();
    bool running() const;
signals:
    void runningChanged(bool running);

private slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void readStatus();
    void statusRead(QDBusPendingCallWatcher *call);
    void apply(const QVariantMap &properties);
    void setRunning(bool running);

    QDBusServiceWatcher *serviceWatcher_ = nullptr;
    bool started_ = false;
    bool isEnabled_ = false;
    bool screenReaderEnabled_ = false;
    bool running_ = false;
};
