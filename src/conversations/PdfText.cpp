#include "conversations/PdfText.h"

#include <QCoreApplication>
#include <QLibrary>

namespace PdfText {

namespace {

// Beside the program in the build tree (tests and benchmarks included); else where the
// package installs it, relative to the program. Never a path from the environment.
QString modulePath() {
    const QString dir = QCoreApplication::applicationDirPath();
    const QString build = QStringLiteral(VANTREL_BUILD_DIR);
    if (dir == build || dir.startsWith(build + u'/'))
        return build + QStringLiteral("/vantrel-pdftext.so");
    return dir + QStringLiteral("/" VANTREL_PDFTEXT_FROM_BIN);
}

Entry entry() {
    // Opened once, by whichever thread reads the first PDF, and never closed.
    static const Entry opened = [] {
        QLibrary module(modulePath());
        if (!module.load())
            return Entry{};
        return reinterpret_cast<Entry>(module.resolve(entryName));
    }();
    return opened;
}

} // namespace

Read read(const QByteArray &bytes) {
    Read r;
    const Entry e = entry();
    if (!e)
        return r;
    const int outcome = e(bytes, r.text);
    r.outcome = outcome >= int(Outcome::text) && outcome <= int(Outcome::locked) ? Outcome(outcome)
                                                                                 : Outcome::damaged;
    return r;
}

} // namespace PdfText
