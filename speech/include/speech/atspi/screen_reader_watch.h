// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QDBusPendingCallWatcher;
class QTimer;
class QDBusServiceWatcher;

// Whether a screen reader runs on this desktop, as the accessibility bus's
// status says. The desktop's screen-reader switch counts at once. The
// toolkit switch (IsEnabled) counts only while something on the accessibility
// bus listens for the focus's moves, as a screen reader does: Orca sets that
// switch for good, so it stays on after Orca has quit.
class ScreenReaderWatch : public QObject {
    Q_OBJECT
public:
    // How often the focus's listeners are asked for while only the toolkit switch is on.
    static constexpr int kListenerPollMilliseconds = 2000;

    explicit ScreenReaderWatch(QObject *parent = nullptr);
    ~ScreenReaderWatch() override;
    // Starts listening on the session bus. Never blocks: start() only sends
    // requests, and the first answer and every change arrive as runningChanged.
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
    void update();
    void askForFocusListeners();
    void focusListenersRead(QDBusPendingCallWatcher *call);
    void dropAccessibilityBus();
    void setRunning(bool running);

    QDBusServiceWatcher *serviceWatcher_ = nullptr;
    QTimer *listenerPoll_ = nullptr;
    QString accessibilityBusName_;
    bool asking_ = false;
    bool started_ = false;
    bool isEnabled_ = false;
    bool screenReaderEnabled_ = false;
    bool focusListened_ = false;
    bool running_ = false;
};
