/*
 * Keeps a model folder on disk in which one small JSON manifest per model names its blobs by
 * digest. Names go through parseModelName before they become a path, so writing, finding and
 * removing a model agree on where its manifest lies. Storing a model works out its layers, creates
 * the blobs that are absent or of the wrong size, and writes the manifest last. Listing and
 * finding read manifests alone and do not look at the blobs. The only state held in memory is the
 * root path, so each call sees the folder as it is on disk at that moment.
 */
#include "ModelStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

namespace {

const QString kModelType = QStringLiteral("application/vnd.ollama.image.model");
const QString kTemplateType = QStringLiteral("application/vnd.ollama.image.template");
const QString kLicenseType = QStringLiteral("application/vnd.ollama.image.license");
const QString kParamsType = QStringLiteral("application/vnd.ollama.image.params");

QString sha256Hex(const QByteArray &data) {
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Takes a digest with or without its prefix, so blob file names and the set of used blobs in
// remove() are both built from bare hex.
QString hexOf(const QString &digest) {
    return digest.startsWith(QLatin1String("sha256:")) ? digest.mid(7) : digest;
}

} // namespace

// Leaves out only what parseModelName fills in again: the default host, and "library" under that
// host. With any other host the namespace is kept even when it is "library". The tag is always
// shown, so "qwen3" is displayed as "qwen3:latest".
QString ModelName::display() const {
    const QString base = model + ':' + tag;
    if (host == QLatin1String("registry.ollama.ai"))
        return space == QLatin1String("library") ? base : space + '/' + base;
    return host + '/' + space + '/' + base;
}

QString ModelName::manifestPath() const {
    return QStringLiteral("manifests/%1/%2/%3/%4").arg(host, space, model, tag);
}

// Reads the name from the right: the last part holds model and tag, the part before it the
// namespace, and whatever is left is the host. "host/User/Model:Q4" gives host "host", namespace
// "user", model "model" and tag "q4". Failure is reported through an empty model or tag, so
// callers must check isValid() before using the result.
ModelName parseModelName(const QString &text) {
    ModelName n;
    QString s = text.trimmed().toLower();
    for (const char *scheme : {"https://", "http://"})
        if (s.startsWith(scheme))
            s = s.mid(qsizetype(qstrlen(scheme)));
    // split() returns at least one part even for empty text, so takeLast() has something to take.
    // The empty model that results makes the name invalid.
    QStringList parts = s.split('/');
    QString last = parts.takeLast();
    // Only the last part is searched, so the colon of a port in the host is not taken for a tag. A
    // bare trailing colon, as in "qwen3:", replaces "latest" with an empty tag and so makes the
    // name invalid.
    if (const int colon = last.lastIndexOf(':'); colon >= 0) {
        n.tag = last.mid(colon + 1);
        last.truncate(colon);
    }
    n.model = last;
    if (!parts.isEmpty())
        n.space = parts.takeLast();
    if (!parts.isEmpty())
        n.host = parts.join('/');
    static const QRegularExpression bad(QStringLiteral("[^a-z0-9._\\-]"));
    // Clearing the model is the failure signal; the other fields stay filled but must not be used.
    // The namespace is empty here for text such as "/model", where the part before the slash
    // overwrote the default.
    if (n.model.contains(bad) || n.tag.contains(bad) || n.space.contains(bad) || n.space.isEmpty())
        n.model.clear();
    return n;
}

// Gives the form that factsFor() and layersFor() expect, or an empty string for an invalid name.
QString normalizedName(const QString &text) {
    const ModelName n = parseModelName(text);
    return n.isValid() ? n.display() : QString();
}

// Sets defaults first and then overrides them by the prefix of the model's base name, so an
// unknown model still gets a full set of facts. The name must be normalized already, because the
// size table is compared with the whole string.
ModelFacts factsFor(const QString &normalized) {
    ModelFacts f;
    // Drops namespace and tag: "user/qwen3:4b" becomes "qwen3", so a model in a user's namespace
    // gets the same family as the one in the library.
    const QString base = normalized.section('/', -1).section(':', 0, 0);
    f.family = QStringLiteral("llama");
    f.quantization = QStringLiteral("Q4_K_M");
    f.license = QStringLiteral(
        "Apache License\nVersion 2.0, January 2004\nhttp://www.apache.org/licenses/");
    f.parameters = QStringLiteral("temperature 0.7\ntop_p 0.9");
    f.templateText = QStringLiteral("{{ if .System }}{{ .System }}\n{{ end }}{{ .Prompt }}");
    if (base.startsWith(QLatin1String("qwen3"))) {
        f.family = QStringLiteral("qwen3");
        f.parameters = QStringLiteral("repeat_penalty 1\nstop \"<|im_start|>\"\nstop "
                                      "\"<|im_end|>\"\ntemperature 0.6\ntop_k 20\ntop_p 0.95");
    } else if (base.startsWith(QLatin1String("qwen2"))) {
        f.family = QStringLiteral("qwen2");
    } else if (base.startsWith(QLatin1String("phi3"))) {
        f.family = QStringLiteral("phi3");
        f.quantization = QStringLiteral("Q4_0");
        f.license =
            QStringLiteral("Microsoft.\nCopyright (c) Microsoft Corporation.\n\nMIT License");
    } else if (base.startsWith(QLatin1String("gemma"))) {
        f.family = QStringLiteral("gemma2");
        f.quantization = QStringLiteral("Q4_0");
        f.license = QStringLiteral("Gemma Terms of Use\n\nLast modified: February 21, 2024");
    } else if (base.startsWith(QLatin1String("mistral"))) {
        // The family stays at the default "llama" here, as it does in the next branch, which
        // changes only the license.
        f.quantization = QStringLiteral("Q4_0");
    } else if (base.startsWith(QLatin1String("llama"))) {
        f.license = QStringLiteral("LLAMA COMMUNITY LICENSE AGREEMENT");
    }

    // Needed where the tag does not yield the size to report: "latest" carries no number, and
    // "qwen3:0.6b" is to show 751.63M.
    static const QList<std::pair<QString, QString>> sizes{
        {QStringLiteral("qwen3:0.6b"), QStringLiteral("751.63M")},
        {QStringLiteral("qwen3:1.7b"), QStringLiteral("2.0B")},
        {QStringLiteral("llama3.2:3b"), QStringLiteral("3.2B")},
        {QStringLiteral("phi3.5:latest"), QStringLiteral("3.8B")},
        {QStringLiteral("qwen3:4b"), QStringLiteral("4.0B")},
        {QStringLiteral("qwen2.5-coder:7b"), QStringLiteral("7.6B")},
        {QStringLiteral("qwen2.5:7b"), QStringLiteral("7.6B")},
        {QStringLiteral("llama3.1:8b"), QStringLiteral("8.0B")},
        {QStringLiteral("gemma2:9b"), QStringLiteral("9.2B")},
        {QStringLiteral("mistral-nemo:latest"), QStringLiteral("12.2B")},
        {QStringLiteral("standin-tiny:latest"), QStringLiteral("1.2M")},
    };
    for (const auto &[name, size] : sizes)
        if (name == normalized)
            f.parameterSize = size;
    // For other names the size comes from the tag: "13b" gives "13B". The pattern is anchored at
    // both ends, so "latest" or "7b-instruct" does not match and falls back to "1.0B".
    if (f.parameterSize.isEmpty()) {
        static const QRegularExpression billions(QStringLiteral("^(\\d+(\\.\\d+)?)b$"));
        const auto m = billions.match(normalized.section(':', -1));
        f.parameterSize = m.hasMatch() ? m.captured(1) + 'B' : QStringLiteral("1.0B");
    }
    // The text without its unit letter is the number, which the unit then scales: "8.0B" becomes
    // 8.0 * 1e9 = 8000000000.
    double count = f.parameterSize.chopped(1).toDouble();
    if (f.parameterSize.endsWith('B'))
        count *= 1e9;
    else if (f.parameterSize.endsWith('M'))
        count *= 1e6;
    f.parameterCount = qint64(count);
    return f;
}

// Made absolute once, so a later change of the working directory does not move the store.
ModelStore::ModelStore(const QString &root)
    : root_(QDir::cleanPath(QDir(root).absolutePath())) {}

// The position in `sizes` decides the layer's type: model, template, license, then params for
// index 3 and up. The digest is a hash of the text "name|index|size" and not of the blob's
// content, so the same arguments give the same digests in every run and blobs from earlier runs
// are found again.
QList<Layer> ModelStore::layersFor(const QString &normalized, const QList<qint64> &sizes) {
    QList<Layer> layers;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        Layer l;
        l.mediaType = i == 0   ? kModelType
                      : i == 1 ? kTemplateType
                      : i == 2 ? kLicenseType
                               : kParamsType;
        l.size = sizes[i];
        // The size is part of the seed so a changed layer size never reuses an old blob.
        l.digest =
            QStringLiteral("sha256:") +
            sha256Hex(QStringLiteral("%1|%2|%3").arg(normalized).arg(i).arg(sizes[i]).toUtf8());
        layers << l;
    }
    return layers;
}

QString ModelStore::blobPath(const QString &digest) const {
    return root_ + QStringLiteral("/blobs/sha256-") + hexOf(digest);
}

QString ModelStore::partialPath(const QString &digest) const {
    return blobPath(digest) + QStringLiteral("-partial");
}

// Compares the size and does not hash the file. A blob of the wrong size counts as absent, which
// makes store() build it anew.
bool ModelStore::hasBlob(const Layer &layer) const {
    const QFileInfo fi(blobPath(layer.digest));
    return fi.isFile() && fi.size() == layer.size;
}

// Capped at the layer's size, so progress worked out from it cannot pass the whole. Without a
// partial file it is 0.
qint64 ModelStore::partialSize(const Layer &layer) const {
    const QFileInfo fi(partialPath(layer.digest));
    return fi.isFile() ? qMin(fi.size(), layer.size) : 0;
}

void ModelStore::setPartial(const Layer &layer, qint64 bytes) {
    QDir().mkpath(root_ + QStringLiteral("/blobs"));
    // ReadWrite creates a missing file but does not empty an existing one; resize() then sets the
    // exact length, growing or shrinking it, without writing any data.
    QFile f(partialPath(layer.digest));
    if (f.open(QIODevice::ReadWrite))
        f.resize(bytes);
}

// Sizes the partial file first and renames it afterwards, so the growing file is not visible under
// the final blob name.
void ModelStore::finishBlob(const Layer &layer) {
    setPartial(layer, layer.size);
    // QFile::rename() does not overwrite an existing file, so an old blob has to go first.
    QFile::remove(blobPath(layer.digest));
    QFile::rename(partialPath(layer.digest), blobPath(layer.digest));
}

void ModelStore::dropPartial(const Layer &layer) {
    QFile::remove(partialPath(layer.digest));
}

// Writes the config blob before the manifest that refers to it. Returns false for an invalid name
// or when either file cannot be opened or committed.
bool ModelStore::writeManifest(const QString &name, const QList<Layer> &layers) {
    const ModelName n = parseModelName(name);
    if (!n.isValid())
        return false;
    const ModelFacts facts = factsFor(n.display());
    QJsonObject config{{"model_format", "gguf"},
                       {"model_family", facts.family},
                       {"model_families", QJsonArray{facts.family}},
                       {"model_type", facts.parameterSize},
                       {"file_type", facts.quantization}};
    // The same bytes are hashed and written, so digest and content agree. They depend only on
    // family, size and quantization, so models alike in these share one config blob.
    const QByteArray configBytes = QJsonDocument(config).toJson(QJsonDocument::Compact);
    const QString configDigest = QStringLiteral("sha256:") + sha256Hex(configBytes);
    QDir().mkpath(root_ + QStringLiteral("/blobs"));
    {
        QSaveFile f(blobPath(configDigest));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(configBytes);
        if (!f.commit())
            return false;
    }

    QJsonArray layerArray;
    for (const Layer &l : layers)
        layerArray.append(
            QJsonObject{{"mediaType", l.mediaType}, {"digest", l.digest}, {"size", l.size}});
    const QJsonObject manifest{
        {"schemaVersion", 2},
        {"mediaType", "application/vnd.docker.distribution.manifest.v2+json"},
        {"config", QJsonObject{{"mediaType", "application/vnd.docker.container.image.v1+json"},
                               {"digest", configDigest},
                               {"size", configBytes.size()}}},
        {"layers", layerArray}};
    const QString file = root_ + '/' + n.manifestPath();
    // QSaveFile does not create folders. It writes to a temporary file that replaces the target on
    // commit(), so a reader sees the old manifest or the new one, not half of one.
    QDir().mkpath(QFileInfo(file).path());
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(manifest).toJson(QJsonDocument::Compact));
    return f.commit();
}

// Storing a model again leaves matching blobs alone but rewrites the manifest, whose newer file
// time moves the model up in list().
bool ModelStore::store(const QString &name, const QList<qint64> &sizes) {
    const QString normalized = normalizedName(name);
    if (normalized.isEmpty())
        return false;
    const QList<Layer> layers = layersFor(normalized, sizes);
    for (const Layer &l : layers)
        if (!hasBlob(l))
            finishBlob(l);
    return writeManifest(normalized, layers);
}

// The caller passes the name because the manifest does not contain it. The digest covers the raw
// file bytes, so any change to the file changes it. An unreadable file or JSON that is not an
// object gives nullopt.
std::optional<StoredModel> ModelStore::readManifest(const QString &file,
                                                    const QString &name) const {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = f.readAll();
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return std::nullopt;
    StoredModel m;
    m.name = name;
    m.digest = sha256Hex(bytes);
    m.modified = QFileInfo(file).lastModified();
    for (const QJsonValue &v : doc.object().value(QLatin1String("layers")).toArray()) {
        const QJsonObject o = v.toObject();
        Layer l{o.value(QLatin1String("mediaType")).toString(),
                o.value(QLatin1String("digest")).toString(),
                qint64(o.value(QLatin1String("size")).toDouble())};
        // The total covers the layers only; the config blob is not counted.
        m.size += l.size;
        m.layers << l;
    }
    return m;
}

QList<StoredModel> ModelStore::list() const {
    QList<StoredModel> models;
    const QString base = root_ + QStringLiteral("/manifests");
    QDirIterator it(base, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QStringList parts = QDir(base).relativeFilePath(file).split('/');
        // The parts are host, namespace, model and tag. A file at another depth is skipped, since
        // no name can be built from it.
        if (parts.size() != 4)
            continue;
        ModelName n;
        n.host = parts[0];
        n.space = parts[1];
        n.model = parts[2];
        n.tag = parts[3];
        if (auto m = readManifest(file, n.display()))
            models << *m;
    }
    // Newest first, as the engine lists them.
    std::sort(models.begin(), models.end(), [](const StoredModel &a, const StoredModel &b) {
        // File times can be equal and std::sort is not stable, so the name settles ties and keeps
        // the order repeatable.
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.name < b.name;
    });
    return models;
}

std::optional<StoredModel> ModelStore::find(const QString &name) const {
    const ModelName n = parseModelName(name);
    if (!n.isValid())
        return std::nullopt;
    return readManifest(root_ + '/' + n.manifestPath(), n.display());
}

// Deletes the manifest first, so the scan below sees only the models that remain and blobs they
// share with this one are kept. Returns false, with no blob touched, if the name is invalid or the
// manifest cannot be deleted.
bool ModelStore::remove(const QString &name) {
    const ModelName n = parseModelName(name);
    if (!n.isValid() || !QFile::remove(root_ + '/' + n.manifestPath()))
        return false;
    // Drop blobs no remaining manifest refers to.
    QSet<QString> used;
    const QString base = root_ + QStringLiteral("/manifests");
    QDirIterator it(base, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        // The config digest counts as used too, or a config blob shared with another model would
        // be deleted.
        used.insert(hexOf(
            o.value(QLatin1String("config")).toObject().value(QLatin1String("digest")).toString()));
        for (const QJsonValue &v : o.value(QLatin1String("layers")).toArray())
            used.insert(hexOf(v.toObject().value(QLatin1String("digest")).toString()));
    }
    QDir blobs(root_ + QStringLiteral("/blobs"));
    for (const QString &file : blobs.entryList({QStringLiteral("sha256-*")}, QDir::Files)) {
        const QString hex = file.mid(7);
        // After "sha256-" a finished blob has exactly 64 hex digits. A "-partial" file has 72
        // characters there and is left alone, so an unfinished pull keeps its progress.
        if (hex.size() == 64 && !used.contains(hex))
            blobs.remove(file);
    }
    return true;
}
