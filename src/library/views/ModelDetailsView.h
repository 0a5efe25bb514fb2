#pragma once
// The details dialog of one model: what the engine knows about it (family, size,
// quantization, context length, capabilities, default settings, licence).
#include "client/Records.h"

#include <QDialog>
#include <QPointer>

#include <optional>

class EngineEndpoint;
class EngineManager;
class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

class ModelDetailsView : public QDialog {
    Q_OBJECT
public:
    // Starts asking the engine at once; closing the dialog drops the answer.
    ModelDetailsView(EngineManager &engine, const QString &model, QWidget *parent = nullptr);

    QString model() const { return name_; }
    std::optional<ModelDetails> details() const { return loaded_; }
    std::optional<QString> error() const { return failure_; }

    // Draws the loaded details, or the failure, in place of the spinner.
    void showDetails(const ModelDetails &details);
    void showError(const QString &text);

    // The licence is cut to this many characters (whole characters, never half of one).
    static constexpr int licenseLimit = 3000;
    static QString firstCharacters(const QString &text, int count);

signals:
    // The answer (or the failure) is shown.
    void loadFinished();

private:
    void load(const EngineEndpoint &endpoint);
    QLabel *row(QVBoxLayout *column, const QString &label, const QString &value,
                const QString &name);

    QString name_;
    QPointer<EngineManager> engine_; // words a failure of a server elsewhere
    std::optional<ModelDetails> loaded_;
    std::optional<QString> failure_;
    QVBoxLayout *body_;
    QProgressBar *spinner_;
    QScrollArea *scroll_ = nullptr;
    QLabel *errorLabel_ = nullptr;
};
