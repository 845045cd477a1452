// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/calculator.h"

#include "base/logging.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Our X connection, sound device and the like are none of the calculator's
// business. We never run another program ourselves, so marking every
// descriptor close-on-exec costs us nothing.
void keepDescriptorsFromChildren()
{
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    const long limit = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 3; fd < limit; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

} // namespace

QProcessEnvironment userEnvironment(QProcessEnvironment environment)
{
    // X11's and Wayland's startup tokens: a calculator that took them would
    // end the lab's start-up notice or take its activation.
    environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    return environment;
}

PathCalculatorLauncher::PathCalculatorLauncher()
    : candidates_{"gnome-calculator", "kcalc", "mate-calc", "galculator", "qalculate-gtk", "xcalc"}
{
}

PathCalculatorLauncher::PathCalculatorLauncher(std::vector<std::string> candidates) : candidates_(std::move(candidates))
{
}

PathCalculatorLauncher::PathCalculatorLauncher(QProcessEnvironment environment) : PathCalculatorLauncher()
{
    environment_ = std::move(environment);
}

std::string PathCalculatorLauncher::findCalculator() const
{
    // Read now, not at construction: PATH may change while the program runs.
    // An empty or relative entry means "relative to the working directory",
    // which is no place to pick a program from.
    QStringList directories;
    for (const QString &entry : searchPath().split(QLatin1Char(':')))
        if (QDir::isAbsolutePath(entry))
            directories << entry;
    if (directories.isEmpty())
        return {};
    for (const std::string &name : candidates_) {
        if (name.empty() || name.find('/') != std::string::npos)
            continue;
        const QString found = QStandardPaths::findExecutable(QString::fromStdString(name), directories);
        if (!found.isEmpty())
            return found.toStdString();
    }
    return {};
}

QString PathCalculatorLauncher::searchPath() const
{
    // The PATH the calculator itself gets, so that it finds what its user would.
    return environment_ ? environment_->value(QStringLiteral("PATH")) : qEnvironmentVariable("PATH");
}

CalculatorLauncher::Outcome PathCalculatorLauncher::launch()
{
    const std::string program = findCalculator();
    if (program.empty()) {
        std::string names;
        for (const std::string &name : candidates_)
            names += (names.empty() ? "" : ", ") + name;
        qCWarning(lcCalculator, "No calculator was started: none of %s is on PATH (%s)", names.c_str(),
                  qPrintable(searchPath()));
        return Outcome::NotFound;
    }
    // Detached: it gets a session of its own, so closing our terminal doesn't
    // take it along, and it is never left as our zombie.
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setStandardInputFile(QProcess::nullDevice());
    if (environment_)
        process.setProcessEnvironment(*environment_);
    keepDescriptorsFromChildren();
    return startDetached(process, program);
}
