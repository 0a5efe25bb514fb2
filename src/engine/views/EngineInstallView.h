#pragma once
// The install panel: "Install Ollama" and "Choose Ollama manually…", or, while an
// installation runs, its progress with "Cancel"; the last install or choice error below.
#include "engine/EngineManager.h"

#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

class EngineInstallView : public QWidget {
    Q_OBJECT
public:
    explicit EngineInstallView(EngineManager &engine, QWidget *parent = nullptr);

    // Draws the given values; the engine manager's signals call it with its own.
    void showStatus(const std::optional<InstallStatus> &install,
                    const std::optional<QString> &error);

    static constexpr int progressSteps = 1000;

private:
    void follow();

    EngineManager &engine_;
    QWidget *offers_;
    QWidget *progressBox_;
    QProgressBar *progress_;
    QLabel *progressText_;
    QLabel *error_;
};
