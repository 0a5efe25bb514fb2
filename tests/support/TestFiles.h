#pragma once
// Small file helpers the suites share: writing and reading fixture files, small PDFs, and
// packing a folder the way the engine's release archives are laid out.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace TestFiles {

// Writes `bytes` to `path` (replacing what was there), making its folders; with `mode`,
// the file then has exactly that mode, else what the umask gives.
void writeFile(const QString &path, const QByteArray &bytes, std::optional<mode_t> mode = {});

// The mode of a file only its owner may read and write: rw------- (rwx------ executable).
constexpr mode_t ownerOnly(bool executable) {
    return executable ? 0700 : 0600;
}

// The file's bytes; empty when it cannot be read.
QByteArray readFile(const QString &path);

// A one-page PDF, written with its cross-reference table; `content` is the page's drawing
// (PDF operators, in Helvetica as /F1).
QByteArray pdf(const QByteArray &content);
// A one-page PDF whose text layer holds `words` (Latin-1) on one line.
QByteArray pdfSaying(const QByteArray &words);

// Packs the whole of `tree` into `out` with tar (`compression` is "-z" or "--zstd", `extra`
// goes before the tree) and returns the archive's bytes. A failing tar ends the test run.
QByteArray pack(const QString &tree, const QString &out, const QString &compression = "-z",
                const QStringList &extra = {});

} // namespace TestFiles
