/*
 * Finds the PDF module, loads it and calls its entry point. read keeps one entry for the life of
 * the process, while readForTesting resolves its own on each call; both go through readWith, which
 * turns the module's int into a checked Outcome.
 */
#include "conversations/PdfText.h"

#include <QCoreApplication>
#include <QLibrary>

namespace PdfText {

namespace {

Entry open(const QString &path) {
    // Destroying a QLibrary does not unload it, so the returned pointer outlives this local.
    QLibrary module(path);
    if (!module.load())
        return Entry{};
    return reinterpret_cast<Entry>(module.resolve(entryName));
}

Read readWith(Entry e, const QByteArray &bytes) {
    Read r;
    if (!e)
        return r;
    const int outcome = e(bytes, r.text);
    // The module's number is checked before the cast: 3 or -1 becomes damaged, so missing only
    // ever means no entry.
    r.outcome = outcome >= int(Outcome::text) && outcome <= int(Outcome::locked) ? Outcome(outcome)
                                                                                 : Outcome::damaged;
    return r;
}

} // namespace

QString modulePath() {
    const QString dir = QCoreApplication::applicationDirPath();
    const QString build = QStringLiteral(VANTREL_BUILD_DIR);
    // The added slash keeps a sibling such as "/build2" from passing for "/build".
    if (dir == build || dir.startsWith(build + u'/'))
        return build + QStringLiteral("/vantrel-pdftext.so");
    return dir + QStringLiteral("/" VANTREL_PDFTEXT_FROM_BIN);
}

Read read(const QByteArray &bytes) {
    // Opened once, by whichever thread reads the first PDF, and never closed.
    static const Entry opened = open(modulePath());
    return readWith(opened, bytes);
}

Read readForTesting(const QString &module, const QByteArray &bytes) {
    return readWith(open(module), bytes);
}

} // namespace PdfText
