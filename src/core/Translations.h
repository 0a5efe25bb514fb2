#pragma once

#include <QLocale>
#include <QString>

// The program's catalogues (built in as resources under :/i18n) and Qt's own for the
// standard dialogs, installed for one UI language. Called before any window is made.
namespace Translations {

// The first of the locale's UI languages that has a catalogue of ours ("de", "es"), or "en".
QString language(const QLocale &locale);

// Removes what an earlier call installed, then installs the catalogues for the locale's
// language: for English only the built-in plural forms, nothing read from disk. Returns the
// language installed.
QString install(const QLocale &locale);

} // namespace Translations
