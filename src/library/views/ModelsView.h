#pragma once
// The Models tab: the engine banner, the catalogue rated for this computer's memory, the
// other installed or queued models, and a field for any other model name. With a server
// elsewhere nothing is rated against our memory; a server that manages its own models
// shows only its list. One row widget per model, made when the model appears and kept while
// it stays; each update goes to its row with the fields that changed, as ModelRows works
// them out.
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class DownloadQueue;
class EngineManager;
class MachineMemory;
class ModelDetailsView;
class ModelLists;
class ModelRow;
class ModelRows;
class Navigation;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QToolButton;
class QVBoxLayout;

class ModelsView : public QWidget {
    Q_OBJECT
public:
    // `banner` (may be null) goes above the library: the application hands the engine's.
    ModelsView(ModelLists &lists, DownloadQueue &queue, EngineManager &engine,
               MachineMemory &memory, Navigation &navigation, QWidget *banner,
               QWidget *parent = nullptr);
    ~ModelsView() override;

    const ModelRows &rows() const { return *rows_; }
    // The row of a name as shown, or null.
    ModelRow *rowFor(const QString &name) const;

    std::optional<QString> deleteTarget() const { return deleteTarget_; }
    std::optional<QString> detailsTarget() const { return detailsTarget_; }
    QMessageBox *deleteConfirmation() const;
    ModelDetailsView *detailsDialog() const;

    // Opens the confirmation or the details dialog for a model, as its buttons do.
    void askDelete(const QString &name);
    void showDetails(const QString &name);
    // The custom field's action: enqueue the trimmed name (if any), then clear the field.
    void addCustom();

    // The custom field without spaces and tabs at both ends (line breaks stay).
    static QString trimSpacesAndTabs(const QString &text);
    static QString libraryAddress() { return QStringLiteral("https://ollama.com/library"); }

protected:
    void changeEvent(QEvent *event) override;

private:
    // Makes the widget of the model's row r.
    void inserted(int r);
    void moved(int from, int to);
    void place(int row, ModelRow *widget);
    void showMemory();
    // Follows the engine to a server elsewhere and back.
    void showPlace();
    void followOthers();
    void drawIcons();

    ModelLists &lists_;
    DownloadQueue &queue_;
    EngineManager &engine_;
    MachineMemory &memory_;
    Navigation &navigation_;
    ModelRows *rows_;
    QList<ModelRow *> rowWidgets_; // parallel to rows_'s rows
    bool painted_ = false;         // once true, new rows prepare their actions at once
    QVBoxLayout *catalogBox_;
    QVBoxLayout *otherBox_;
    QLabel *otherHeading_;
    QLabel *memoryLine_;
    QLabel *serverNote_;
    QToolButton *help_;
    QWidget *addSection_;
    QLabel *addHint_;
    QLineEdit *custom_;
    QPushButton *customDownload_;
    std::optional<QString> deleteTarget_;
    std::optional<QString> detailsTarget_;
    QPointer<QMessageBox> confirm_;
    QPointer<ModelDetailsView> details_;
};
