#pragma once
// The sheet for one model's settings: system prompt, temperature, top-p, context length
// and how long the model stays loaded. Every change is stored at once; "Done" only
// closes, "Reset to defaults" stores the defaults.
#include "core/ModelSettings.h"

#include <QDialog>

class ModelSettingsStore;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QSlider;

class ModelSettingsView : public QDialog {
    Q_OBJECT
public:
    ModelSettingsView(ModelSettingsStore &settings, const QString &model,
                      QWidget *parent = nullptr);

    QString model() const { return model_; }
    // Puts the keyboard on the context length: where a too-long attachment sends the user.
    void focusContextLength();

    // Slider positions per unit: the sliders have no visible steps.
    static constexpr int sliderScale = 1000;
    static const QList<qint64> &contextChoices();
    // The keep-alive choices: text and stored minutes.
    static const QList<std::pair<QString, qint64>> &keepAliveChoices();

private:
    void store(const ModelSettings &settings);
    void display(const ModelSettings &settings);
    ModelSettings current() const;

    ModelSettingsStore &settings_;
    QString model_;
    QPlainTextEdit *prompt_;
    QSlider *temperature_;
    QLabel *temperatureValue_;
    QSlider *topP_;
    QLabel *topPValue_;
    QComboBox *context_;
    QComboBox *keepAlive_;
};
