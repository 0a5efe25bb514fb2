#pragma once
// The recommended models, rated against the machine's memory, and the one rule by which
// model names are compared everywhere.
#include <QList>
#include <QString>

// The labels are the English source texts; ModelCatalog::shown gives them in the language.
struct CatalogModel {
    QString name;
    qint64 sizeBytes = 0;
    QString sizeLabel;
    QString bestFor;
    QString note;
    bool vision = false; // it reads images as well as text
    bool operator==(const CatalogModel &) const = default;
};

enum class Fit { good, tight, tooBig };

namespace ModelCatalog {

const QList<CatalogModel> &models();

Fit fit(qint64 sizeBytes, quint64 memory);

// Never absent: falls back to the last good fit, then to the first row. A chat pick:
// the rows for images are left to visionPick.
const CatalogModel &bestPick(quint64 memory);

// The largest row that sees images and fits this memory well, else the smallest that
// fits tightly; none when every one is too big.
const CatalogModel *visionPick(quint64 memory);

// Trim spaces and tabs, lower-case, add ":latest" when there is no tag.
QString normalized(const QString &name);

// A catalogue label (size, best for, note) in the installed language.
QString shown(const QString &text);

// The catalogue row with this name (compared normalised), if any.
const CatalogModel *find(const QString &name);
// The same for a name normalised already.
const CatalogModel *findNormalized(const QString &key);

} // namespace ModelCatalog
