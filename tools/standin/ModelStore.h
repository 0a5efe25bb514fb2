#pragma once
// The engine's model folder: manifests/<host>/<namespace>/<model>/<tag> (JSON) and
// blobs/sha256-<hex>. Blobs are sparse files of the layer's size, so large layers cost
// no disk space.
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

struct ModelName {
    QString host = QStringLiteral("registry.ollama.ai");
    QString space = QStringLiteral("library");
    QString model;
    QString tag = QStringLiteral("latest");

    bool isValid() const { return !model.isEmpty() && !tag.isEmpty(); }
    // The name as the engine lists it: "qwen3:4b", "user/model:tag", "host/user/model:tag".
    QString display() const;
    QString manifestPath() const; // relative to the models folder
};

// Lower-cases, fills in the default host, namespace and the tag "latest".
ModelName parseModelName(const QString &text);
QString normalizedName(const QString &text);

struct Layer {
    QString mediaType;
    QString digest; // "sha256:<64 hex>"
    qint64 size = 0;
};

struct StoredModel {
    QString name;
    QString digest; // sha256 of the manifest, plain hex
    qint64 size = 0;
    QDateTime modified;
    QList<Layer> layers;
};

// What the engine would read from a model's files; made up from the name.
struct ModelFacts {
    QString family;
    QString parameterSize;
    QString quantization;
    qint64 parameterCount = 0;
    QString license;
    QString parameters;
    QString templateText;
};
ModelFacts factsFor(const QString &normalized);

class ModelStore {
public:
    explicit ModelStore(const QString &root);

    QString root() const { return root_; }
    QList<StoredModel> list() const;
    std::optional<StoredModel> find(const QString &name) const;

    // The layers a pull of this model brings, with stable digests.
    static QList<Layer> layersFor(const QString &normalized, const QList<qint64> &sizes);

    QString blobPath(const QString &digest) const;
    QString partialPath(const QString &digest) const;
    bool hasBlob(const Layer &layer) const;
    qint64 partialSize(const Layer &layer) const;
    void setPartial(const Layer &layer, qint64 bytes);
    void finishBlob(const Layer &layer);
    void dropPartial(const Layer &layer);

    // Writes the manifest (and config blob); the layer blobs must already exist.
    bool writeManifest(const QString &name, const QList<Layer> &layers);
    // Stores a model outright, as if pulled before.
    bool store(const QString &name, const QList<qint64> &sizes);
    bool remove(const QString &name);

private:
    std::optional<StoredModel> readManifest(const QString &file, const QString &name) const;
    QString root_;
};
