// The module that reads a PDF's text with Poppler; the program opens it on the first PDF.
#include "conversations/PdfText.h"

#include <QStringList>
#include <poppler-qt6.h>

#include <memory>

// Reads a whole PDF from memory into one string: the trimmed text of each page that has some,
// joined by a blank line. The result is a PdfText::Outcome as an int, and `text` is written only
// with Outcome::text; it is then empty when no page holds text.
extern "C" __attribute__((visibility("default"))) int vantrel_pdf_text_1(const QByteArray &bytes,
                                                                         QString &text) {
    using PdfText::Outcome;
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
    if (!document)
        return int(Outcome::damaged);
    if (document->isLocked())
        return int(Outcome::locked);
    QStringList pages;
    for (int i = 0; i < document->numPages(); ++i) {
        const std::unique_ptr<Poppler::Page> page = document->page(i);
        if (!page)
            continue;
        const QString t = page->text(QRectF()).trimmed();
        if (!t.isEmpty())
            pages.append(t);
    }
    text = pages.join(QStringLiteral("\n\n"));
    return int(Outcome::text);
}
