// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "speech/speech.h"

#include <QString>
#include <QStringList>

// Writes down every text it is asked to say, in order.
class FakeSpeech final : public SpeechOutput {
public:
    void say(const QString &text) override { said << text; }

    QStringList said;
};
