// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <mutex>

// One log shared by the fakes, so a test can see the order of calls across them.
class CallLog {
public:
    void add(const QString &entry)
    {
        std::lock_guard lock(mutex_);
        entries_ << entry;
    }
    QStringList entries() const
    {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    QStringList entries_;
};
