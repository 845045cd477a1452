// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <cstdio>
#include <unistd.h>

// Whatever goes to stderr (fd 2) between construction and text().
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        file_ = std::tmpfile();
        if (saved_ >= 0 && file_)
            ::dup2(::fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() { text(); }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    QByteArray text()
    {
        if (saved_ < 0)
            return captured_;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
        if (file_) {
            std::rewind(file_);
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0)
                captured_.append(buffer, qsizetype(n));
            std::fclose(file_);
            file_ = nullptr;
        }
        return captured_;
    }

private:
    int saved_ = -1;
    std::FILE *file_ = nullptr;
    QByteArray captured_;
};
