#pragma once
// The text of a PDF. Poppler reads it in a module of ours, vantrel-pdftext.so, opened on the
// first PDF rather than linked: Poppler and the libraries it brings cost the start-up about
// a seventh of its work. Safe on any thread.
#include <QByteArray>
#include <QString>

namespace PdfText {

enum class Outcome { text, damaged, locked, missing };

struct Read {
    Outcome outcome = Outcome::missing; // missing: the module could not be opened
    QString text;                       // the pages' text, blank pages left out
};

Read read(const QByteArray &bytes);

// Where the module is looked for: beside the program in the build tree (tests and
// benchmarks included), else where the package installs it, relative to the program.
// Never a path from the environment.
QString modulePath();
// read() through the module at `module`, opened for this call (tests: a module missing or
// not ours).
Read readForTesting(const QString &module, const QByteArray &bytes);

// What the module exports under the C name "vantrel_pdf_text_1": an Outcome as int.
using Entry = int (*)(const QByteArray &bytes, QString &text);
inline constexpr char entryName[] = "vantrel_pdf_text_1";

} // namespace PdfText
