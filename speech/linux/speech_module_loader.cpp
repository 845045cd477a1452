// SPDX-License-Identifier: GPL-3.0-or-later
#include "speech/speech.h"
#include "base/logging.h"

#include "speech_factory.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QLoggingCategory>

std::unique_ptr<SpeechOutput> loadSpeechOutput(const QString &moduleDirectory, std::chrono::milliseconds unstartedLimit)
{
    // A relative directory would be looked up from wherever the program was started.
    if (!QDir::isAbsolutePath(moduleDirectory)) {
        qCWarning(lcSpeech) << "speech module directory is not absolute:" << moduleDirectory;
        return nullptr;
    }
    QLibrary module(QDir(moduleDirectory).absoluteFilePath(QStringLiteral(WAVELENGTH_SPEECH_MODULE_FILE)));
    // Global, so that the module's spd_cancel_all stands in for libspeechd's in Qt's speech plugin,
    // which is loaded after it (see speech_module.cpp).
    module.setLoadHints(QLibrary::ExportExternalSymbolsHint);
    if (!module.load()) {
        qCWarning(lcSpeech) << "speech module not loaded:" << module.errorString();
        return nullptr;
    }
    const auto create =
        reinterpret_cast<decltype(&wavelength_lab_create_speech_output)>(module.resolve(kSpeechFactoryName));
    if (!create) {
        qCWarning(lcSpeech) << "speech module has no factory:" << module.errorString();
        return nullptr;
    }
    // The module stays loaded (QLibrary unloads only when told to): the output's code is in it.
    // It returns at once; the output reaches the speech service from a thread of its own.
    return std::unique_ptr<SpeechOutput>(create(static_cast<int>(unstartedLimit.count())));
}

QString speechModuleDirectory()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/wavelength-lab"));
}
