// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/lab_window_test.h"

#include <QtTest>

void LabWindowTest::initTestCase()
{
    useFixedStyle();
}

void LabWindowTest::init()
{
    fixture = std::make_unique<LabWindowFixture>();
    beforeWindow();
    if (start_ == Start::Hidden)
        fixture->create();
    else
        QVERIFY(fixture->createShown(start_ == Start::OnExperimentPage));
    window = fixture->window.get();
    afterWindow();
}

void LabWindowTest::cleanup()
{
    window = nullptr;
    fixture.reset();
}
