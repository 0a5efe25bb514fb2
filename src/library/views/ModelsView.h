#pragma once
// The Models tab: the engine banner, the catalogue rated for this computer's memory, the
// other installed or queued models, and a field for any other model name. With a server
// elsewhere nothing is rated against our memory; a server that manages its own models
// shows only its list. The rows are a ModelRowList: widgets only for the rows on screen, so
// the page costs the same with 5 models or 500; each update goes to its row with the fields
// that changed, as ModelRows works them out.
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
class ModelRowList;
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
    // The widget of a name's row as shown, or null while the row is off screen.
    ModelRow *rowFor(const QString &name) const;
    // Scrolls a name's row into view and returns its widget (null for no such row).
    ModelRow *revealRow(const QString &name);
    const ModelRowList &rowList() const { return *list_; }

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
    // Makes a row widget, recycled by the list for the rows on screen.
    ModelRow *makeRow(QWidget *parent);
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
    ModelRowList *list_;
    QLabel *otherHeading_;
    QLabel *memoryLine_;
    QLabel *moreNote_ = nullptr;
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
