// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/lab_window_fixture.h"

#include <QObject>
#include <memory>

// The base of the widget test classes: before each test function a fresh
// window on fakes, made and shown as the class asks, and none after it.
class LabWindowTest : public QObject {
    Q_OBJECT
protected:
    enum class Start { Hidden, OnTitlePage, OnExperimentPage };
    explicit LabWindowTest(Start start) : start_(start) {}

    // Before the window is made, for what it takes at its making.
    virtual void beforeWindow() {}
    // Once it is made and shown, before the test function.
    virtual void afterWindow() {}

    std::unique_ptr<LabWindowFixture> fixture;
    LabWindow *window = nullptr;

private slots:
    void initTestCase();
    void init();
    void cleanup();

private:
    const Start start_;
};
