/*
 * Chooses a UI language by looking for built-in catalogues, then loads translators for it. The
 * list in installed() owns them, which lets a later install() take them out before adding the next
 * set. Translators are installed on the application object, so it has to exist first.
 */
#include "core/Translations.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>
#include <vector>

namespace Translations {

namespace {

std::vector<std::unique_ptr<QTranslator>> &installed() {
    static std::vector<std::unique_ptr<QTranslator>> list;
    return list;
}

bool add(const QString &file, const QString &folder) {
    auto translator = std::make_unique<QTranslator>();
    // On failure the translator is destroyed here and the list stays as it was. install() ignores
    // the result, so a missing Qt catalogue merely leaves Qt's words untranslated.
    if (!translator->load(file, folder) || !QCoreApplication::installTranslator(translator.get()))
        return false;
    installed().push_back(std::move(translator));
    return true;
}

} // namespace

QString language(const QLocale &locale) {
    for (const QString &name : locale.uiLanguages()) {
        const QString lang = name.section(QLatin1Char('-'), 0, 0).toLower();
        // English ends the search without a catalogue check: a user who lists "en-GB" before "de"
        // gets English, not German.
        if (lang == QLatin1String("en"))
            return lang;
        if (QFile::exists(QStringLiteral(":/i18n/vantrel_%1.qm").arg(lang)))
            return lang;
    }
    return QStringLiteral("en");
}

QString install(const QLocale &locale) {
    for (const auto &t : installed())
        QCoreApplication::removeTranslator(t.get());
    installed().clear();
    const QString lang = language(locale);
    add(QStringLiteral("vantrel_%1.qm").arg(lang), QStringLiteral(":/i18n"));
    // Qt's own words (the file chooser, a message box's buttons) in the same language.
    if (lang != QLatin1String("en"))
        add(QStringLiteral("qtbase_%1.qm").arg(lang),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return lang;
}

} // namespace Translations
