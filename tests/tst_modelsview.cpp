#include "TestEnv.h"

#include "FakeHttpServer.h"
#include "Fixtures.h"
#include "StandIn.h"
#include "app/AppState.h"
#include "app/views/MainWindow.h"
#include "app/views/Screens.h"
#include "core/AppPaths.h"
#include "core/Prefs.h"
#include "core/views/ElidedLabel.h"
#include "core/views/Style.h"
#include "engine/EngineManager.h"
#include "library/ModelRows.h"
#include "library/views/DownloadProgressView.h"
#include "library/views/FitBadge.h"
#include "library/views/ModelDetailsView.h"
#include "library/views/ModelRow.h"
#include "library/views/ModelRowList.h"
#include "library/views/ModelsView.h"

#include <QAccessible>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QToolTip>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <memory>
#include <tuple>

using Kind = EngineManager::State::Kind;
using Phase = DownloadItem::Phase;

namespace {

// Memory is given in binary units but shown in decimal ones: 8 GiB is 8,589,934,592 bytes, which
// the page writes as 8.59 GB.
constexpr quint64 GiB = 1024ull * 1024 * 1024;

// The id is the normalized name, while pullName keeps the name as it was written. Sizes, status
// and flags keep their defaults, so a running item made here has no known total until the caller
// sets one.
DownloadItem item(const QString &name, Phase phase) {
    DownloadItem d;
    d.id = ModelCatalog::normalized(name);
    d.pullName = name;
    d.phase = std::move(phase);
    return d;
}

// Counts widgets made or dropped anywhere inside one widget while it is installed.
class WidgetWatch : public QObject {
public:
    explicit WidgetWatch(QWidget *root)
        : root_(root) {
        // A filter on the application sees the events of all its widgets, so parents created after
        // this point are watched without a filter of their own.
        qApp->installEventFilter(this);
    }
    ~WidgetWatch() override { qApp->removeEventFilter(this); }
    int added = 0;
    int removed = 0;

protected:
    // Counts by parent: a widget moved from one place to another inside the root counts once as
    // removed and once as added, so even reparenting shows up in tests that expect zero.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if ((event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved) &&
            watched->isWidgetType()) {
            // The child can be partly built or partly destroyed during these events, so it is only
            // asked whether it is a widget and is never cast to one.
            auto *child = static_cast<QChildEvent *>(event)->child();
            auto *w = static_cast<QWidget *>(watched);
            // isAncestorOf() is false for the widget itself, so direct children of the root need
            // the separate comparison.
            if (child && child->isWidgetType() && (w == root_ || root_->isAncestorOf(w)))
                (event->type() == QEvent::ChildAdded ? added : removed) += 1;
        }
        // Returning false passes the event on; true would swallow it and change the behaviour
        // being watched.
        return false;
    }

private:
    // Not owned. The root has to outlive the watcher, because each child event compares against
    // it.
    QWidget *root_;
};

} // namespace

class TestModelsView : public QObject {
    Q_OBJECT

    int port = 0;
    // The page and the window are both given references to this object, so it has to be destroyed
    // after them; cleanup() keeps that order.
    std::unique_ptr<AppState> app;
    // Set by open() and null in tests that use openWindow(). The helpers below choose between page
    // and window by testing it.
    std::unique_ptr<ModelsView> view;
    // Plays this computer's own engine, on the port the app was set up with; the two members below
    // play servers elsewhere.
    std::unique_ptr<StandIn> engine;
    std::unique_ptr<StandIn> server;        // an Ollama server someone else runs
    std::unique_ptr<FakeHttpServer> openAI; // an OpenAI-compatible server

    // Moves the app to an Ollama server elsewhere (the stand-in on a port of its own) and
    // waits for its first lists; `loaded` is loaded there first.
    void useOllamaServer(const QString &preloaded, const QString &loaded = {}) {
        // Port 0 asks for a port of its own, so this server can run beside the engine on `port`;
        // baseUrl() tells which one it got.
        server = std::make_unique<StandIn>(
            0, QMap<QString, QString>{{"STANDIN_PRELOADED_MODELS", preloaded}});
        QVERIFY(server->startAndWait());
        // Loaded before the app connects, so the first refresh already finds the model among the
        // loaded ones.
        if (!loaded.isEmpty())
            QCOMPARE(server->post("/api/generate", {{"model", loaded}}).status, 200);
        app->engine().useServer(EngineEndpoint::remote(QUrl(server->baseUrl())));
        // A running state only says that the server answered. The model lists are fetched
        // separately, so the refresh is awaited as well.
        QTRY_COMPARE(app->engine().state().kind, Kind::running);
        QCoro::waitFor(app->lists().refresh());
        // With an empty list, later checks that some model is absent would pass without proving
        // anything.
        QVERIFY(!app->lists().installed().isEmpty());
    }
    // The same with an OpenAI-compatible server listing `names`: it answers its models list
    // and, in Ollama's shape, the tags path below its base.
    void useOpenAIServer(const QStringList &names) {
        // Each name goes into two lists: `data` in the shape of OpenAI's models list and `tags` in
        // Ollama's shape.
        openAI = std::make_unique<FakeHttpServer>();
        QJsonArray data;
        QJsonArray tags;
        for (const QString &n : names) {
            data.append(QJsonObject{{"id", n}, {"object", "model"}, {"owned_by", "someone"}});
            tags.append(QJsonObject{{"name", n}, {"model", n}, {"size", 0}});
        }
        const auto body = [](const QJsonObject &o) {
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        };
        openAI->route("GET", "/v1/models",
                      FakeHttpServer::json(200, body({{"object", "list"}, {"data", data}})));
        // The base address given to the app ends in /v1, so an Ollama-style path appended to it
        // arrives as /v1/api/tags and not as /api/tags.
        openAI->route("GET", "/v1/api/tags", FakeHttpServer::json(200, body({{"models", tags}})));
        openAI->route("GET", "/v1/api/version", FakeHttpServer::json(200, R"({"version":"1"})"));
        // The kind of API is stated here; useOllamaServer() leaves that argument at its default.
        app->engine().useServer(EngineEndpoint::remote(
            QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(openAI->port())),
            EngineEndpoint::Api::openAI));
        QTRY_COMPARE(app->engine().state().kind, Kind::running);
        QCoro::waitFor(app->lists().refresh());
        // Waits for the exact number, so models of an engine used earlier must be gone from the
        // list, not merely joined by the new ones.
        QTRY_COMPARE(app->lists().installed().size(), names.size());
    }

    // Makes the page alone. Since `view` is set, row(), shown() and the other helpers then work on
    // it and not on a window.
    void open(quint64 memory = 8 * GiB) {
        app = Fixtures::viewState(port, true);
        // Set before the page exists, so the first frame already rates the models for this amount
        // and not for the memory of the test machine.
        app->memory().setBytes(memory);
        // Screens::models() returns a plain pointer to a page without a parent, and `view` takes
        // ownership of it.
        view.reset(Screens::models(*app, app->engine()));
        view->resize(1000, 700);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    // A stand-in already answering on the port, which the app adopts.
    // A stand-in making hundreds of models needs a while on a loaded or sanitized build.
    void runEngine(const QMap<QString, QString> &env) {
        engine = std::make_unique<StandIn>(port, env);
        QVERIFY(engine->startAndWait(60000));
    }
    // Needs `app` to exist, so it comes after open() or Fixtures::viewState(); the engine itself
    // may have been started earlier.
    void adopt() { QVERIFY(Fixtures::startServer(*app)); }

    // The whole window as the app makes it at start: the Models page is made by the content
    // view's showEvent, and its rows' action parts after the first paint.
    std::unique_ptr<MainWindow> window;
    // Points into the window's widget tree and is not owned, so it is cleared as soon as the
    // window is gone.
    ModelsView *page = nullptr;
    void openWindow(QSize size = {1100, 720}) {
        // A test that needs engine data or queue items in the very first frame makes `app` itself
        // beforehand; otherwise a plain one is made here.
        if (!app) {
            app = Fixtures::viewState(port, true);
            app->memory().setBytes(8 * GiB);
        }
        Prefs::shared().setGuideDone(true);
        window = std::make_unique<MainWindow>(*app, app->engine());
        // The smallest size the window will allow; tests may go below today's minimum.
        window->setMinimumSize(0, 0);
        window->resize(size);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The page doesn't exist until the window has been shown, so it is polled for and only
        // then fetched.
        QTRY_VERIFY(window->findChild<ModelsView *>());
        page = window->findChild<ModelsView *>();
        // prepareActions has run for every row once each has its download view.
        QTRY_VERIFY(std::ranges::all_of(page->findChildren<ModelRow *>(), [](ModelRow *r) {
            return r->findChild<DownloadProgressView *>() != nullptr;
        }));
        // Delivers queued layout requests and then whatever they set off, so positions and
        // visibility are settled before a test reads them.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // The order here is the order in which visibleControls() reports names. Expected lists are
    // compared as whole lists, so they have to be written in the same order, for example rowDelete
    // before rowLoaded.
    static const QStringList &rowControls() {
        static const QStringList all{"rowDownload",    "progressWaiting", "progressBar",
                                     "progressDetail", "progressSpinner", "progressStatus",
                                     "progressCancel", "progressPause",   "progressPaused",
                                     "progressFailed", "progressResume",  "progressDismiss",
                                     "progressNote",   "rowChat",         "rowDetails",
                                     "rowDelete",      "rowLoaded",       "rowUnload"};
        return all;
    }
    // Uses isVisible(), which is false when any parent is hidden, so a button inside a hidden
    // group is not reported.
    static QStringList visibleControls(ModelRow *r) {
        QStringList out;
        for (const QString &name : rowControls()) {
            // A control that has not been created counts the same as a hidden one, since a row
            // makes some of its parts only after the first paint.
            auto *w = r->findChild<QWidget *>(name);
            if (w && w->isVisible())
                out << name;
        }
        return out;
    }

    // Rows have widgets only while on screen: the row is scrolled into view first, as a
    // person would scroll to it.
    ModelRow *row(const QString &name) {
        // Returns null when the page has no such model, which is how tests check that a row is
        // gone. Because it scrolls, calling it for one row can push another off the screen.
        return view ? view->revealRow(name) : page ? page->revealRow(name) : nullptr;
    }
    // Accepts a null row and then returns null, so conditions that are polled can be evaluated
    // before the row exists.
    template<typename T> T *in(ModelRow *r, const char *name) {
        return r ? Fixtures::findNamed<T>(r, name) : nullptr;
    }
    // Clicks once the layout has given the button its place, as a person would.
    void click(QAbstractButton *button) {
        QVERIFY(button);
        // A button that was only just shown can still have an empty rectangle, and a click aimed
        // at its centre would then miss.
        QTRY_VERIFY(button->isVisible() && !button->rect().isEmpty());
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Judges visibility relative to the page or window, not to the desktop. A missing row or part
    // counts as not shown, so a negated check also passes when the row is gone.
    bool shown(ModelRow *r, const char *name) {
        auto *w = in<QWidget>(r, name);
        return w && w->isVisibleTo(view ? static_cast<QWidget *>(view.get()) : window.get());
    }
    ModelsView *screen() { return view ? view.get() : page; }
    // False for a missing part as well as a hidden one, unlike pageText() below, which also
    // returns the text of a label that is hidden.
    bool pageShows(const char *name) {
        auto *w = Fixtures::findNamed<QWidget>(screen(), name);
        return w && w->isVisible();
    }
    QString pageText(const char *name) {
        auto *l = Fixtures::findNamed<QLabel>(screen(), name);
        return l ? l->text() : QString();
    }
    // The screen as a person reads it, top to bottom: the header, then every row with its
    // star, badge, texts and the controls it shows, then the sections below.
    QStringList screenText() {
        // Gathers the page into plain lines so that two moments can be compared as a whole. A
        // difference in any row, text or control then fails, including ones that no single check
        // names.
        QStringList out;
        out << "memory: " + pageText("modelsMemory")
            << QStringLiteral("fit help: %1").arg(pageShows("fitRuleHelp"))
            << QStringLiteral("server note: %1").arg(pageShows("modelsServerNote"))
            << QStringLiteral("heading: %1 %2")
                   .arg(pageText("otherModelsHeading"))
                   .arg(pageShows("otherModelsHeading"))
            << QStringLiteral("add: %1 %2")
                   .arg(pageShows("addModelSection"))
                   .arg(pageText("addModelHelp"));
        // Every row in the screen's order, each scrolled into view to be read.
        for (int i = 0; i < screen()->rows().count(); ++i) {
            // Goes by position and name, not by widget pointers, because scrolling to the next row
            // can make an existing widget show another model.
            ModelRow *r = row(screen()->rows().row(i).name);
            if (!r || !r->isVisible())
                continue;
            auto *badge = in<FitBadge>(r, "fitBadge");
            // A hidden badge or size is written as "-", so leftover text in a hidden label can't
            // make two screens differ. The "best for" text is written together with its
            // visibility.
            out << QStringLiteral("%1 | star %2 | badge %3 | %4 %5 | %6 | %7")
                       .arg(r->name())
                       .arg(shown(r, "rowStar"))
                       .arg(badge->isVisible() ? badge->text() : QStringLiteral("-"))
                       .arg(shown(r, "rowBestFor"))
                       .arg(in<QLabel>(r, "rowBestFor")->text())
                       .arg(shown(r, "rowSize") ? in<QLabel>(r, "rowSize")->text() : "-")
                       .arg(visibleControls(r).join(','));
        }
        return out;
    }

private slots:
    // Gives every test and every data row a new profile and its own port number, which the engine
    // and the app then share.
    void init() { port = Fixtures::freshProfile(); }
    // Widgets go first, then the app they refer to, then the servers the app talks to. The reverse
    // order would leave live objects using destroyed ones.
    void cleanup() {
        window.reset();
        page = nullptr;
        view.reset();
        app.reset();
        engine.reset();
        server.reset();
        openAI.reset();
        // This override is global to the process. Clearing it here also covers a test that failed
        // before reaching its own reset.
        AppPaths::setFreeBytesOverride({});
    }

    void catalogueAt8GiB() {
        open(8 * GiB);
        QCOMPARE(view->findChild<QLabel *>("modelsMemory")->text(),
                 QStringLiteral("This computer: 8.59 GB memory"));
        QCOMPARE(view->findChild<QWidget *>("fitRuleHelp")->toolTip(), FitBadge::ruleText());
        QVERIFY(FitBadge::ruleText().contains("this computer's memory"));

        // Every catalogue row in order, one star.
        QCOMPARE(view->rows().count(), ModelCatalog::models().size());
        // Starts below zero so that a first row at position 0 passes. Positions are relative to
        // the rows' parent, so scrolling between rows doesn't disturb the comparison.
        int previousY = -1;
        for (const CatalogModel &m : ModelCatalog::models()) {
            ModelRow *r = row(m.name);
            QVERIFY(r);
            QVERIFY(r->y() > previousY);
            previousY = r->y();
            // Compared in every row, so the check fails both when the star is missing from
            // qwen3:4b and when a second row has one.
            QCOMPARE(shown(r, "rowStar"), m.name == QStringLiteral("qwen3:4b"));
            QVERIFY(shown(r, "rowDownload"));
        }
        ModelRow *best = row("qwen3:4b");
        auto *badge = in<FitBadge>(best, "fitBadge");
        QCOMPARE(badge->text(), QStringLiteral("Good fit"));
        QCOMPARE(badge->color(), Style::green());
        QCOMPARE(in<QLabel>(best, "rowStar")->toolTip(),
                 QStringLiteral("Best pick for this computer's memory"));
        // The best pick's size line carries a second part after the dot; an ordinary row such as
        // qwen3:1.7b further down shows only the size.
        QCOMPARE(in<QLabel>(best, "rowSize")->text(),
                 QStringLiteral("2.5 GB · Best pick for 8 GB"));
        // The starred row is tinted with the style's yellow at one tenth opacity. The lambda is
        // there because the alpha is set on a copy of the colour.
        QCOMPARE(best->fillColor(), [] {
            QColor c = Style::yellow();
            c.setAlphaF(0.10f);
            return c;
        }());
        auto *nemo = in<FitBadge>(row("mistral-nemo"), "fitBadge");
        QCOMPARE(nemo->text(), QStringLiteral("Too big for this computer"));
        QCOMPARE(nemo->color(), Style::red());
        QCOMPARE(in<QLabel>(row("qwen3:1.7b"), "rowSize")->text(), QStringLiteral("1.4 GB"));
        // Nothing is installed or queued outside the catalogue, so the section for other models
        // has no rows and its heading stays hidden.
        QVERIFY(!view->findChild<QLabel *>("otherModelsHeading")->isVisibleTo(view.get()));

        // A screen reader meets the row as a group named after its model.
        QAccessibleInterface *group = QAccessible::queryAccessibleInterface(best);
        QVERIFY(group);
        QCOMPARE(group->role(), QAccessible::Grouping);
        QCOMPARE(group->text(QAccessible::Name), QStringLiteral("qwen3:4b"));
    }

    // Changes the memory while the page is open. The row that gains the star and the row that
    // loses it are both checked, since updating only one would leave two stars or none.
    void memoryMovesTheStar() {
        open(16 * GiB);
        QVERIFY(shown(row("qwen2.5:7b"), "rowStar"));
        QVERIFY(!shown(row("qwen3:4b"), "rowStar"));
        // The same model was "Too big for this computer" at 8 GiB; doubling the memory moves it
        // one step, not straight to a good fit.
        QCOMPARE(in<FitBadge>(row("mistral-nemo"), "fitBadge")->text(), QStringLiteral("Tight"));
        app->memory().setBytes(8 * GiB);
        QVERIFY(shown(row("qwen3:4b"), "rowStar"));
        QVERIFY(!shown(row("qwen2.5:7b"), "rowStar"));
        QCOMPARE(view->findChild<QLabel *>("modelsMemory")->text(),
                 QStringLiteral("This computer: 8.59 GB memory"));
    }

    void rowDrawsOnlyTheChangedParts() {
        open();
        // A row outside the page, so the page can't update it: only the calls to apply() below
        // change what it shows.
        ModelRow r(*app, app->lists(), app->queue());
        r.show();
        ModelRowState before = view->rows().row(view->rows().indexOf("qwen3:1.7b"));
        // A new row has drawn nothing yet, so the first call must name every part as changed.
        r.apply(before, ModelRowState::all());
        auto *name = in<ElidedLabel>(&r, "rowName");
        QCOMPARE(name->fullText(), QStringLiteral("qwen3:1.7b"));
        QCOMPARE(r.accessibleName(), QStringLiteral("qwen3:1.7b"));
        QVERIFY(in<QWidget>(&r, "rowDownload")->isVisible());

        // A download line names only the item: the row shows it and leaves its texts alone.
        ModelRowState after = before;
        // The state gets a new name, but the first call below names only the item as changed, so
        // the old name must stay on screen. This shows that apply() goes by the flags and doesn't
        // compare states itself; a caller that forgets a flag leaves old text behind.
        after.name = QStringLiteral("renamed:1b");
        after.item = item("qwen3:1.7b", Phase::queued());
        r.apply(after, ModelRowState::itemChanged);
        // The whole new state is kept even where it was not drawn, so a later call with the
        // missing flag can catch up.
        QCOMPARE(r.state(), after);
        QVERIFY(in<QWidget>(&r, "progressWaiting")->isVisible());
        QVERIFY(!in<QWidget>(&r, "rowDownload")->isVisible());
        QCOMPARE(name->fullText(), QStringLiteral("qwen3:1.7b"));
        QCOMPARE(r.accessibleName(), QStringLiteral("qwen3:1.7b"));

        // Named, the name is drawn.
        r.apply(after, ModelRowState::nameChanged);
        QCOMPARE(name->fullText(), QStringLiteral("renamed:1b"));
        QCOMPARE(r.accessibleName(), QStringLiteral("renamed:1b"));
    }

    void otherModelsKeepTheirWidgetsWhenReordered() {
        open();
        // None of these names is in the catalogue, so each gets a row of its own below it, in the
        // queue's order.
        const QStringList before{"a:1", "b:1", "c:1"};
        QList<DownloadItem> items;
        for (const QString &n : before)
            items.append(item(n, Phase::queued()));
        app->queue().setItems(items);
        QList<ModelRow *> widgets;
        // Reveals all three rows before the watch starts, so widgets made by scrolling to them are
        // not counted against the reordering.
        for (const QString &n : before) {
            widgets.append(row(n));
            QVERIFY(widgets.last());
        }
        WidgetWatch watch(view.get());
        // The new order is c, a, b. A page that refilled its widgets by position would now show
        // c:1 in the widget that held a:1, and the pointer comparisons would fail.
        app->queue().setItems({items[2], items[0], items[1]});
        // The same widgets, in the queue's new order on the screen.
        QCOMPARE(row("c:1"), widgets[2]);
        QCOMPARE(row("a:1"), widgets[0]);
        QCOMPARE(row("b:1"), widgets[1]);
        QCOMPARE(watch.added, 0);
        QCOMPARE(watch.removed, 0);
        // The widgets are moved by a later layout pass, so the positions are polled, while the
        // pointers and counts above have to be right at once.
        QTRY_VERIFY(row("c:1")->y() < row("a:1")->y() && row("a:1")->y() < row("b:1")->y());
        QVERIFY(row(ModelCatalog::models().last().name)->y() < row("c:1")->y());
    }

    void rowControlsFromTheFirstFrame_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("late"); // the state arrives after the first paint
        QTest::addColumn<QStringList>("visible");
        // Each state has a model of its own, so all eight can be on the page together, and every
        // data row checks one of them among the others.
        const QList<std::tuple<const char *, const char *, QStringList>> states{
            {"not installed", "qwen3:0.6b", {"rowDownload"}},
            {"queued", "qwen3:1.7b", {"progressWaiting", "progressCancel"}},
            {"running, total known",
             "llama3.2:3b",
             {"progressBar", "progressDetail", "progressStatus", "progressCancel",
              "progressPause"}},
            {"running, total unknown",
             "qwen2.5-coder:7b",
             {"progressSpinner", "progressStatus", "progressCancel", "progressPause"}},
            {"paused", "qwen2.5:7b", {"progressPaused", "progressResume", "progressDismiss"}},
            {"failed", "llama3.1:8b", {"progressFailed", "progressResume", "progressDismiss"}},
            {"installed", "phi3.5", {"rowChat", "rowDetails", "rowDelete"}},
            {"installed and loaded",
             "qwen3:4b",
             {"rowChat", "rowDetails", "rowDelete", "rowLoaded", "rowUnload"}},
        };
        // Runs each state twice: once in place before the window is made and once arriving after
        // its first paint, when the rows' controls already exist. That gives 16 data rows.
        for (const bool late : {false, true}) {
            for (const auto &[label, model, visible] : states) {
                QTest::addRow("%s, %s", label, late ? "after the first paint" : "at start")
                    << QString::fromLatin1(model) << late << visible;
            }
        }
    }
    void rowControlsFromTheFirstFrame() {
        QFETCH(QString, model);
        QFETCH(bool, late);
        QFETCH(QStringList, visible);
        runEngine({{"STANDIN_PRELOADED_MODELS", "qwen3:4b,phi3.5:latest"}});
        // Loads the model in the engine before the app connects, so the app finds it already
        // loaded.
        QCOMPARE(engine->post("/api/generate", {{"model", "qwen3:4b"}}).status, 200);
        app = Fixtures::viewState(port, true);
        app->memory().setBytes(8 * GiB);
        // The same steps serve both orders. They need `app` but no window, which is why `app` is
        // made here and not left to openWindow().
        const auto fill = [this] {
            adopt();
            // Installed and loaded models come as two lists, so both have to be there before the
            // queue is filled.
            QTRY_VERIFY(app->lists().isInstalled("phi3.5") && !app->lists().loaded().isEmpty());
            DownloadItem running = item("llama3.2:3b", Phase::running());
            running.status = QStringLiteral("pulling 56fdeda899cc");
            running.total = 100;
            running.completed = 40;
            // Has no total, unlike the download above with 40 of 100 bytes. That alone decides
            // between the busy spinner and the bar with its numbers.
            DownloadItem starting = item("qwen2.5-coder:7b", Phase::running());
            starting.status = QStringLiteral("pulling manifest");
            DownloadItem paused = item("qwen2.5:7b", Phase::cancelled());
            paused.total = 100;
            paused.completed = 40;
            app->queue().setItems({item("qwen3:1.7b", Phase::queued()), running, starting, paused,
                                   item("llama3.1:8b", Phase::failed("The disk went away."))});
        };
        if (!late)
            fill();
        openWindow();
        if (late)
            fill();
        ModelRow *r = row(model);
        QVERIFY(r);
        QTRY_COMPARE(visibleControls(r), visible);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // The first comparison may catch a state that is only passed through. Checking again after
        // all pending events shows that it has settled.
        QCOMPARE(visibleControls(r), visible);
    }

    void fitsTheViewport_data() {
        // The sizes lie on both sides of the point where a row's actions move below its texts:
        // windows 960 wide and up keep them beside the texts, windows 680 wide and down wrap them.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("narrow");     // the actions wrap below the texts
        QTest::addColumn<bool>("withEngine"); // installed and loaded models, no install offers
        QTest::addColumn<bool>("resized");    // shown at the default size first
        QTest::addColumn<int>("place");       // ModelRows::Place: where the models are
        const int here = int(ModelRows::Place::thisComputer);
        // Five sizes for each of the two local cases and three for each of the two kinds of server
        // give 16 data rows.
        for (const bool withEngine : {false, true}) {
            const char *what = withEngine ? "installed models" : "install offers";
            QTest::addRow("default, %s", what)
                << QSize(1100, 720) << false << withEngine << false << here;
            QTest::addRow("960 wide, %s", what)
                << QSize(960, 620) << false << withEngine << false << here;
            QTest::addRow("680 wide, %s", what)
                << QSize(680, 620) << true << withEngine << false << here;
            QTest::addRow("640 wide, %s", what)
                << QSize(640, 620) << true << withEngine << false << here;
            QTest::addRow("made narrow, %s", what)
                << QSize(640, 480) << true << withEngine << true << here;
        }
        // The server rows set withEngine too, since a server also supplies installed models; only
        // the place tells them apart.
        for (const ModelRows::Place place :
             {ModelRows::Place::ollamaServer, ModelRows::Place::openAIServer}) {
            const char *what = place == ModelRows::Place::ollamaServer ? "Ollama server elsewhere"
                                                                       : "OpenAI-compatible server";
            QTest::addRow("default, %s", what)
                << QSize(1100, 720) << false << true << false << int(place);
            QTest::addRow("640 wide, %s", what)
                << QSize(640, 620) << true << true << false << int(place);
            QTest::addRow("made narrow, %s", what)
                << QSize(640, 480) << true << true << true << int(place);
        }
    }
    void fitsTheViewport() {
        QFETCH(QSize, size);
        QFETCH(bool, narrow);
        QFETCH(bool, withEngine);
        QFETCH(bool, resized);
        QFETCH(int, place);
        const auto where = ModelRows::Place(place);
        // Each name is far longer than a narrow row can show, and each takes a different role
        // below: paused, failed and waiting.
        QStringList longNames{
            "hf.co/someone/Some-Very-Long-Model-Name-Instruct-2507-GGUF:Q4_K_M",
            "hf.co/someone/Another-Very-Long-Model-Name-Instruct-2507-GGUF:Q8_0",
            "hf.co/someone/Yet-Another-Very-Long-Model-Name-Instruct-2507-GGUF:Q5_K_M"};
        // The stand-in lists its models in lower case.
        const QString installedName = QStringLiteral(
            "hf.co/someone/installed-very-long-model-name-instruct-2507-gguf:q4_k_m");
        if (where == ModelRows::Place::ollamaServer) {
            app = Fixtures::viewState(port, true);
            app->memory().setBytes(8 * GiB);
            // The long-named model is also loaded, which gives its row the largest set of actions
            // and so the tightest fit.
            useOllamaServer("phi3.5:latest," + installedName, installedName);
            QTRY_VERIFY(app->lists().isInstalled(installedName) &&
                        !app->lists().loaded().isEmpty());
            longNames << installedName;
        } else if (where == ModelRows::Place::openAIServer) {
            // The server lists every long name; the queue is not its business.
            app = Fixtures::viewState(port, true);
            app->memory().setBytes(8 * GiB);
            longNames << installedName;
            // The long names are the server's own models here, so the rows are checked without
            // depending on the queue, which this kind of page doesn't show.
            useOpenAIServer(longNames + QStringList{"phi3.5"});
        } else if (withEngine) {
            runEngine({{"STANDIN_PRELOADED_MODELS", "phi3.5:latest," + installedName}});
            QCOMPARE(engine->post("/api/generate", {{"model", installedName}}).status, 200);
            app = Fixtures::viewState(port, true);
            app->memory().setBytes(8 * GiB);
            adopt();
            QTRY_VERIFY(app->lists().isInstalled(installedName) &&
                        !app->lists().loaded().isEmpty());
            longNames << installedName;
        } else {
            // No engine program: the install offers are on the page too.
            app = Fixtures::viewState(port, false);
            app->memory().setBytes(8 * GiB);
        }
        // 1,106,000,000 of 1,400,000,000 bytes is 79 percent, which makes a long line of text with
        // both sizes in it.
        DownloadItem paused = item(longNames[0], Phase::cancelled());
        paused.total = 1400000000;
        paused.completed = 1106000000;
        // A long sentence that must wrap. With the name unknown to the engine and not in the
        // catalogue, the row offers only removal.
        DownloadItem failed = item(longNames[1], Phase::failed("I couldn't find a model with "
                                                               "that name in the Ollama library."));
        failed.nameUnknown = true;
        DownloadItem running = item("qwen3:4b", Phase::running());
        running.status = QStringLiteral("pulling 56fdeda899cc");
        running.total = 2500000000;
        running.completed = 1050000000;
        running.speed = 12400000;
        // On a server elsewhere a download carries the note about the server's disk.
        running.freeSpaceUnknown = where != ModelRows::Place::thisComputer;
        app->queue().setItems({paused, failed, item(longNames[2], Phase::queued()), running});
        // The "made narrow" rows open at the default size and shrink afterwards, so a layout that
        // keeps its earlier, larger width is caught; opening small would not show that.
        openWindow(resized ? QSize(1100, 720) : size);
        if (resized) {
            window->resize(size);
            // The new size may be applied by the window system a little later, so it is awaited
            // before anything is measured.
            QTRY_COMPARE(window->size(), size);
            QCoreApplication::processEvents();
        }
        auto *scroll = page->findChild<QWidget *>("modelsScroll");
        auto *pageWidget = page->findChild<QWidget *>("modelsPage");
        QVERIFY(scroll && pageWidget);
        // A scroll area puts its content inside its viewport, so the page's parent is the visible
        // area to measure against.
        QWidget *viewport = pageWidget->parentWidget();
        if (where == ModelRows::Place::thisComputer)
            QCOMPARE(page->findChild<QWidget *>("installButton")->isVisible(), !withEngine);
        if (withEngine) {
            // Both Ollama cases can unload the model. A server with the OpenAI-compatible API
            // offers no such action, so there the button must be absent.
            QVERIFY(row(installedName) && shown(row(installedName), "rowUnload") ==
                                              (where != ModelRows::Place::openAIServer));
            QVERIFY(shown(row("phi3.5"), "rowChat"));
        }
        if (where == ModelRows::Place::ollamaServer)
            QVERIFY(shown(row("qwen3:4b"), "progressNote"));
        if (where == ModelRows::Place::openAIServer)
            QVERIFY(page->findChild<QWidget *>("modelsServerNote")->isVisible());
        // The page and everything shown on it lie within the viewport.
        QTRY_VERIFY(pageWidget->width() <= viewport->width());
        const int width = viewport->width();
        // Looks at the widgets that exist now; rows further down are covered by the loop over the
        // long names. Separate windows are skipped, as they don't lie within the page.
        for (QWidget *w : pageWidget->findChildren<QWidget *>()) {
            if (!w->isVisible() || w->isWindow())
                continue;
            const QRect r(w->mapTo(viewport, QPoint(0, 0)), w->size());
            // QRect::right() is the last pixel inside, not the edge after it: a widget 600 wide at
            // 40 ends at 639, which still fits a viewport 640 wide.
            QVERIFY2(r.left() >= 0 && r.right() < width,
                     qPrintable(QStringLiteral("%1 %2 at %3..%4 of %5")
                                    .arg(QString::fromLatin1(w->metaObject()->className()),
                                         w->objectName())
                                    .arg(r.left())
                                    .arg(r.right())
                                    .arg(width)));
        }
        for (const QString &name : longNames) {
            ModelRow *r = row(name);
            QVERIFY(r);
            QVERIFY(r->isVisible());
            // Only the drawn text may be shortened. The tooltip and both accessible names keep the
            // full model name, or it could not be read anywhere on a narrow page.
            auto *label = in<QLabel>(r, "rowName");
            QCOMPARE(label->toolTip(), name);
            QCOMPARE(label->accessibleName(), name);
            QCOMPARE(r->accessibleName(), name);
            // Whole, or cut in the middle to the label's width.
            const QString shown = label->text();
            QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
            // A narrow row must shorten these names; a wide one may show them whole. If a name is
            // cut at all, the cut has to be in the middle.
            if (narrow || shown != name) {
                QVERIFY2(shown.contains(QStringLiteral("…")), qPrintable(shown));
                // Both ends tell models apart, so they must survive: for the first name that means
                // at least "hf." at the start and "_M" at the end.
                QVERIFY(shown.startsWith(name.left(3)) && shown.endsWith(name.right(2)));
            }
            // Everything the row shows lies within the row's own fill.
            for (QWidget *w : r->findChildren<QWidget *>()) {
                if (!w->isVisible())
                    continue;
                // Measured against the row and not the page, which catches wrapped text or buttons
                // that hang out below a row that is too low.
                const QRect inRow(w->mapTo(r, QPoint(0, 0)), w->size());
                QVERIFY2(r->rect().contains(inRow),
                         qPrintable(QStringLiteral("%1 at %2..%3 of a row %4 high")
                                        .arg(w->objectName())
                                        .arg(inRow.top())
                                        .arg(inRow.bottom())
                                        .arg(r->height())));
            }
            // The actions keep their place: beside the texts, or below them when narrow.
            auto *actions = in<QWidget>(r, "rowActions");
            auto *info = in<QWidget>(r, "rowInfo");
            QVERIFY(actions && info);
            // Compared with the expected value in both directions, so actions that wrap too early
            // in a wide window fail as well as ones that stay beside the texts in a narrow one.
            QCOMPARE(actions->geometry().top() > info->geometry().top(), narrow);
        }
        // And no taller than its content: no blank below the last part.
        QVERIFY(pageWidget->height() <=
                std::max(viewport->height(), pageWidget->heightForWidth(pageWidget->width())));
        // Every shown button of the rows can be reached.
        for (QAbstractButton *b : pageWidget->findChildren<QAbstractButton *>()) {
            if (b->isVisible())
                QVERIFY(!b->visibleRegion().isEmpty() || !b->rect().isEmpty());
        }
    }

    // An Ollama server elsewhere: its models as installed, downloads offered with the note
    // instead of the disk check, nothing rated against this computer's memory; unload and
    // delete act on the server. Back on this computer the screen is as it was.
    void ollamaServerElsewhere() {
        // One model is in the catalogue and one is not, so the return to this computer has to
        // restore both kinds of row.
        runEngine({{"STANDIN_PRELOADED_MODELS", "phi3.5:latest,mine:1b"}});
        open(8 * GiB);
        adopt();
        QCoro::waitFor(app->lists().refresh());
        QTRY_VERIFY(shown(row("phi3.5"), "rowChat") && row("mine:1b"));
        // Taken only after both rows are in place, because the last line of the test compares the
        // whole page with it.
        const QStringList before = screenText();
        QCOMPARE(pageText("modelsMemory"), QStringLiteral("This computer: 8.59 GB memory"));
        QVERIFY(pageShows("fitRuleHelp"));
        QVERIFY(pageText("addModelHelp").contains("I check for at least 2 GB of free disk space"));

        // Shares no model with the local engine, so any row that shows the wrong server's state
        // stands out.
        useOllamaServer("qwen3:4b,custom:1b", "qwen3:4b");
        QTRY_VERIFY(row("custom:1b") && shown(row("qwen3:4b"), "rowUnload"));
        // The header names the host without its port, and the memory of this computer disappears
        // from it.
        QCOMPARE(pageText("modelsMemory"), QStringLiteral("Models on 127.0.0.1"));
        QVERIFY(!pageShows("fitRuleHelp"));
        QVERIFY(!pageShows("modelsServerNote"));
        QVERIFY(pageShows("addModelSection"));
        QVERIFY(pageText("addModelHelp").contains("The server's free space is not known."));
        QVERIFY(!pageText("addModelHelp").contains("I check"));
        QCOMPARE(pageText("otherModelsHeading"), QStringLiteral("Other models"));
        QVERIFY(pageShows("otherModelsHeading"));
        // Our models are not the server's.
        QVERIFY(!row("mine:1b"));
        // Installed here but not on the server, so the row has to offer the download again and not
        // carry over the local state.
        QVERIFY(shown(row("phi3.5"), "rowDownload"));
        for (const CatalogModel &m : ModelCatalog::models()) {
            ModelRow *r = row(m.name);
            QVERIFY(r && r->isVisible());
            QVERIFY2(!shown(r, "fitBadge"), qPrintable(m.name));
            QVERIFY2(!shown(r, "rowStar"), qPrintable(m.name));
        }
        ModelRow *best = row("qwen3:4b");
        QCOMPARE(visibleControls(best),
                 (QStringList{"rowChat", "rowDetails", "rowDelete", "rowLoaded", "rowUnload"}));
        // At this amount of memory the model is the best pick locally and its row is tinted. On a
        // server its fill must equal that of an ordinary row.
        QCOMPARE(best->fillColor(), row("qwen3:1.7b")->fillColor());
        QCOMPARE(visibleControls(row("custom:1b")),
                 (QStringList{"rowChat", "rowDetails", "rowDelete"}));

        // Unload and Delete go to the server.
        click(in<QPushButton>(best, "rowUnload"));
        QTRY_VERIFY(!shown(best, "rowLoaded"));
        // Asks the server itself, so the test doesn't merely see the label disappear from the
        // page.
        QVERIFY(server->get("/api/ps").json().value("models").toArray().isEmpty());
        click(in<QToolButton>(row("custom:1b"), "rowDelete"));
        QMessageBox *box = view->deleteConfirmation();
        QVERIFY(box);
        // The question names the server and not "your disk", which is the wording used when the
        // model is on this computer.
        QCOMPARE(box->informativeText(),
                 QStringLiteral("custom:1b will be removed from 127.0.0.1. You can download it "
                                "again later."));
        click(box->findChild<QPushButton *>("confirmDelete"));
        // Deleting takes a request and then a refresh of the lists before the row goes, so this
        // wait is longer than the default.
        QTRY_VERIFY_WITH_TIMEOUT(!row("custom:1b"), 10000);
        QVERIFY(!server->get("/api/tags").body.contains("custom:1b"));
        QVERIFY(server->eventLog().join('\n').contains("request DELETE /api/delete"));

        // Back on this computer, with our engine started again: the same screen.
        app->engine().useOwnChild();
        adopt();
        QCoro::waitFor(app->lists().refresh());
        // Compares every line, so a rating, star, heading or help text left over from the server
        // would fail here.
        QTRY_COMPARE(screenText(), before);
    }

    // A download on a server elsewhere says that the server's free space is not known, where
    // a download here had its disk checked.
    void serverDownloadShowsTheNote() {
        open(8 * GiB);
        QStringList layers;
        // Four layers of 3,000,000 bytes, 12,000,000 in all, sent at a set pace, leave time to see
        // the running download and pause it.
        for (int i = 0; i < 4; ++i)
            layers << QString::number(3000000);
        server = std::make_unique<StandIn>(
            0, QMap<QString, QString>{{"STANDIN_PULL_LAYER_BYTES", layers.join(',')},
                                      {"STANDIN_PULL_BPS", "1000000"}});
        QVERIFY(server->startAndWait());
        app->engine().useServer(EngineEndpoint::remote(QUrl(server->baseUrl())));
        QTRY_COMPARE(app->engine().state().kind, Kind::running);
        // Claims that only 1000 bytes are free on this computer, far too few for the model. The
        // download must start all the same, because its files go to the server's disk.
        AppPaths::setFreeBytesOverride([](const QString &) { return std::optional<qint64>(1000); });
        ModelRow *r = row("qwen3:1.7b");
        click(in<QPushButton>(r, "rowDownload"));
        QTRY_VERIFY(shown(r, "progressPause"));
        QVERIFY(shown(r, "progressNote"));
        QCOMPARE(in<QLabel>(r, "progressNote")->text(),
                 QStringLiteral("The server's free space is not known."));
        // The download must not raise a message about the small amount of space claimed above.
        QCOMPARE(app->banner(), std::nullopt);
        click(in<QPushButton>(r, "progressPause"));
        QTRY_VERIFY(shown(r, "progressResume"));
        // The note belongs to a running download and goes away when it is paused, while the item
        // itself stays.
        QVERIFY(!shown(r, "progressNote"));
        AppPaths::setFreeBytesOverride({});
    }

    // A server that manages its own models: its list, Chat only, no catalogue, no downloads,
    // and the sentence that says why; back on this computer the screen is as it was.
    void openAICompatibleServer() {
        open(8 * GiB);
        // One item is for a catalogue model and one for another name. Both have to vanish from the
        // page with the server and come back afterwards, so switching must not touch the queue.
        DownloadItem paused = item("qwen3:1.7b", Phase::cancelled());
        paused.total = 100;
        paused.completed = 40;
        app->queue().setItems({paused, item("queued:2b", Phase::queued())});
        QTRY_VERIFY(shown(row("qwen3:1.7b"), "progressResume") && row("queued:2b"));
        const QStringList before = screenText();

        // The first name has capitals and a slash and must be shown as given. The second is also
        // in the catalogue, yet must appear as a plain model of the server.
        useOpenAIServer({"meta-llama/Llama-3.1-70B-Instruct", "qwen3:4b"});
        QTRY_VERIFY(row("meta-llama/Llama-3.1-70B-Instruct"));
        QCOMPARE(pageText("modelsMemory"), QStringLiteral("Models on 127.0.0.1"));
        QVERIFY(pageShows("modelsServerNote"));
        QCOMPARE(pageText("modelsServerNote"),
                 QStringLiteral("This server manages its own models."));
        QVERIFY(!pageShows("fitRuleHelp"));
        QVERIFY(!pageShows("addModelSection"));
        QVERIFY(!pageShows("customName") && !pageShows("customDownload"));
        QCOMPARE(pageText("otherModelsHeading"), QStringLiteral("Models on this server"));
        QVERIFY(pageShows("otherModelsHeading"));
        // The server's list, in its order, and nothing of the catalogue or the queue.
        QStringList listed;
        // Reads the page's row data and not its widgets, so rows that are off screen count as well
        // and an extra one can't go unseen.
        for (int i = 0; i < view->rows().count(); ++i)
            listed << view->rows().row(i).name;
        QCOMPARE(listed, (QStringList{"meta-llama/Llama-3.1-70B-Instruct", "qwen3:4b"}));
        int previousY = -1;
        for (const QString &name : listed) {
            ModelRow *r = row(name);
            QVERIFY(r && r->isVisible() && r->name() == name);
            QVERIFY(r->y() > previousY);
            previousY = r->y();
            // Chat must be the only control: this server's models can't be downloaded, unloaded or
            // deleted from here.
            QCOMPARE(visibleControls(r), QStringList{"rowChat"});
            QVERIFY(!shown(r, "fitBadge") && !shown(r, "rowStar") && !shown(r, "rowBestFor"));
        }
        click(in<QPushButton>(row("qwen3:4b"), "rowChat"));
        QCOMPARE(app->tab(), AppTab::chat);

        app->engine().useOwnChild();
        // No engine was running before the switch, so none is adopted now; the paused and waiting
        // items alone make up the earlier screen.
        QTRY_COMPARE(screenText(), before);
    }

    // 500 installed models: widgets only for the rows on screen, wherever the page is
    // scrolled, and every row still reached by scrolling to it.
    void manyModelsMakeWidgetsOnlyForTheRowsOnScreen() {
        QStringList names;
        // The number is padded to three digits, as in many-007:1b, so sorting by name and by
        // number gives the same order.
        for (int i = 0; i < 500; ++i)
            names << QStringLiteral("many-%1:1b").arg(i, 3, 10, QLatin1Char('0'));
        runEngine({{"STANDIN_PRELOADED_MODELS", names.join(',')}});
        open(8 * GiB);
        adopt();
        // Taken after the engine was adopted and before the awaited refresh, so the difference
        // below leaves out the placements made while opening the page.
        const int placedBefore = view->rowList().placements();
        QCoro::waitFor(app->lists().refresh());
        QTRY_COMPARE(view->rows().count(), ModelRows::catalogCount() + 500);
        QCoreApplication::processEvents();
        // 500 rows arriving one signal each are placed a few times, not once per row: the
        // cost of a long list must not be its square.
        const int placed = view->rowList().placements() - placedBefore;
        QVERIFY2(placed < 20, qPrintable(QStringLiteral("placed %1 times").arg(placed)));
        auto *scroll = view->findChild<QScrollArea *>("modelsScroll");
        QVERIFY(scroll);
        // Rows are at least a name and a line high: a screenful, one more above and below,
        // the focused row and the hidden row that measures.
        const int rowMin = view->fontMetrics().height() * 2 + 24 + ModelRowList::spacing;
        // Suppose rowMin were 64 and the viewport 640 high: 10 rows fit, and with the 6 spare ones
        // at most 16 widgets may exist for more than 500 models. Taking the smallest possible row
        // height keeps the limit valid for taller rows.
        const int bound = scroll->viewport()->height() / rowMin + 6;
        // Counts hidden rows too, so widgets that were merely hidden and not reused would break
        // the limit as well.
        const auto made = [this] { return int(view->findChildren<ModelRow *>().size()); };
        QVERIFY2(made() <= bound, qPrintable(QStringLiteral("%1 > %2").arg(made()).arg(bound)));
        // Jumps to the middle, the end, the start and back in between, so widgets are reused
        // across long distances and not just for neighbouring rows.
        for (const QString &name : {names[250], names[499], names[0], names[137]}) {
            ModelRow *r = row(name);
            QVERIFY(r && r->isVisible() && r->name() == name);
            QVERIFY(shown(r, "rowChat"));
            // isVisible() stays true for a widget that is scrolled out of sight; only a non-empty
            // visible region proves that the row is on screen.
            QVERIFY(!r->visibleRegion().isEmpty());
            QVERIFY2(made() <= bound, qPrintable(QStringLiteral("%1 > %2").arg(made()).arg(bound)));
        }
        // The focused row keeps its widget while scrolled away.
        auto *chat = in<QPushButton>(row(names[137]), "rowChat");
        chat->setFocus(Qt::TabFocusReason);
        QVERIFY(chat->hasFocus());
        // Row 137 is far above the end of the list, so its widget would be reused for another
        // model here if it did not have the focus.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        QVERIFY(chat->hasFocus());
        QWidget *owner = chat;
        while (owner && !qobject_cast<ModelRow *>(owner))
            owner = owner->parentWidget();
        QVERIFY(owner);
        // Keeping the focus is not enough: the widget must still show the same model, or a key
        // press would start a chat with a different one.
        QCOMPARE(static_cast<ModelRow *>(owner)->name(), names[137]);
        QVERIFY2(made() <= bound, qPrintable(QStringLiteral("%1 > %2").arg(made()).arg(bound)));

        // Tab walks the rows in their order, past the end of the screen, each a row's
        // Chat, Details and Delete.
        const auto focusedRow = [] {
            QWidget *w = QApplication::focusWidget();
            while (w && !qobject_cast<ModelRow *>(w))
                w = w->parentWidget();
            return w ? static_cast<ModelRow *>(w)->name() : QString();
        };
        // Counts from the first row after the catalogue and asks the page for the name, so the
        // test follows whatever order the page uses.
        const auto nth = [this](int i) {
            return view->rows().row(ModelRows::catalogCount() + i).name;
        };
        in<QPushButton>(row(nth(0)), "rowChat")->setFocus(Qt::TabFocusReason);
        // Three stops in each row make 60 key presses from the first row's Chat to the Chat of row
        // 20. Each key goes to whatever has the focus at that moment, so rows made along the way
        // take part.
        for (int i = 0; i < 3 * 20; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusedRow(), nth(20));
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("rowChat"));
        // The page has to scroll along with the focus, or Tab would lead to a control that can't
        // be seen.
        QVERIFY(!QApplication::focusWidget()->visibleRegion().isEmpty());
        // 15 steps back are five rows, from row 20 to row 15, which shows that the order also
        // holds in reverse.
        for (int i = 0; i < 3 * 5; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(focusedRow(), nth(15));
        QVERIFY2(made() <= bound, qPrintable(QStringLiteral("%1 > %2").arg(made()).arg(bound)));

        // A download whose size is not known yet shows a busy bar; scrolled away, the widget
        // that showed it is hidden or shows another row, so no bar runs off screen.
        DownloadItem starting = item(ModelCatalog::models().first().name, Phase::running());
        starting.status = QStringLiteral("pulling manifest");
        app->queue().setItems({starting});
        QTRY_VERIFY(shown(row(starting.pullName), "progressSpinner"));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        const QRect viewport(QPoint(0, 0), scroll->viewport()->size());
        // Bars in hidden rows may remain as they are. One that is visible has to sit in a row for
        // another model, and that row has to touch the viewport.
        for (auto *bar : view->findChildren<QProgressBar *>("progressSpinner")) {
            if (!bar->isVisible())
                continue;
            QWidget *owner = bar;
            while (owner && !qobject_cast<ModelRow *>(owner))
                owner = owner->parentWidget();
            QVERIFY(owner);
            QVERIFY(static_cast<ModelRow *>(owner)->name() != starting.pullName);
            QVERIFY(viewport.intersects(
                QRect(owner->mapTo(scroll->viewport(), QPoint(0, 0)), owner->size())));
        }
        // rowFor() is used here and not row(), which would scroll the model back into view and so
        // make the very widget that must not exist.
        QVERIFY(!view->rowFor(starting.pullName));

        // A screen made while the models are already there, as at start.
        view.reset(Screens::models(*app, app->engine()));
        view->resize(1000, 700);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QCOMPARE(view->rows().count(), ModelRows::catalogCount() + 500);
        // made() searches `view` anew each time, so it now counts the rows of the new page. The
        // old page is gone, and `scroll`, which belonged to it, must not be used from here on.
        QVERIFY2(made() <= bound, qPrintable(QStringLiteral("%1 > %2").arg(made()).arg(bound)));
        QVERIFY(row(names[499]) && shown(row(names[499]), "rowChat"));
    }

    void keyboardAndScreenReaders() {
        // Without an engine program the page shows the install offers, and the install button
        // there is the starting point for the Tab presses below.
        app = Fixtures::viewState(port, false);
        app->memory().setBytes(8 * GiB);
        // A paused and a failed item add the widest choice of focusable parts, including an error
        // line that has a text.
        DownloadItem paused = item("qwen3:1.7b", Phase::cancelled());
        paused.total = 100;
        paused.completed = 40;
        app->queue().setItems({paused, item("llama3.2:3b", Phase::failed("The disk went away."))});
        openWindow();
        auto *pageWidget = page->findChild<QWidget *>("modelsPage");

        // Whatever can take the focus has a name for a screen reader; an empty error line
        // takes none.
        for (QWidget *w : pageWidget->findChildren<QWidget *>()) {
            if (w->focusPolicy() == Qt::NoFocus)
                continue;
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
            QVERIFY(a);
            QVERIFY2(!a->text(QAccessible::Name).isEmpty(),
                     qPrintable(QStringLiteral("%1 %2").arg(
                         QString::fromLatin1(w->metaObject()->className()), w->objectName())));
        }
        auto *failed = in<QLabel>(row("llama3.2:3b"), "progressFailed");
        QVERIFY(failed->isVisible());
        QVERIFY(failed->focusPolicy() & Qt::TabFocus);
        // The same part exists in the paused row without a text; a stop there would leave keyboard
        // users on something invisible.
        QCOMPARE(in<QLabel>(row("qwen3:1.7b"), "progressFailed")->focusPolicy(), Qt::NoFocus);

        // The fit rule's "?" is reached with Tab, tells its rule, and shows it on Space.
        auto *help = page->findChild<QToolButton *>("fitRuleHelp");
        QVERIFY(help && help->isVisible());
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(help);
        QVERIFY(!a->text(QAccessible::Name).isEmpty());
        QCOMPARE(a->text(QAccessible::Description), FitBadge::ruleText());
        page->findChild<QWidget *>("installButton")->setFocus(Qt::TabFocusReason);
        // Stops at the button or after ten presses. The number of controls in between may change
        // without breaking the test, and a button that can't be reached ends in a failed
        // comparison and not an endless loop.
        for (int i = 0; i < 10 && QApplication::focusWidget() != help; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), help);
        // Reaching the button with Tab must not open the tooltip by itself, or the check after
        // Space would prove nothing.
        QVERIFY(!QToolTip::isVisible());
        QTest::keyClick(help, Qt::Key_Space);
        QTRY_VERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), FitBadge::ruleText());
        QToolTip::hideText();
        // Its accessible action does what a click does.
        QVERIFY(a->actionInterface());
        // A tooltip may take a moment to disappear after hideText(). Without this wait the old one
        // could pass for the one the action has to open.
        QTRY_VERIFY(!QToolTip::isVisible());
        a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(QToolTip::isVisible());
        QToolTip::hideText();
    }

    void progressPhases_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("status");   // the engine's status line
        QTest::addColumn<bool>("nameUnknown"); // the engine has no model of that name
        // The first name has to be the part that leads to the main line, since the test works out
        // from it which label to read. The order of the others doesn't matter.
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QString>("text");    // the main line's text
        QTest::addColumn<QString>("dismiss"); // the removing button's accessible name
        // The wording depends on whether anything has arrived: with bytes on disk the button
        // removes a partial download, without any it only takes the entry off the list.
        const QString partial = QStringLiteral("Remove the partial download");
        const QString offList = QStringLiteral("Take this download off the list");
        QTest::newRow("queued") << int(Phase::Kind::queued) << qint64(0) << "qwen3:4b"
                                << "" << false << QStringList{"progressWaiting", "progressCancel"}
                                << "Waiting in the queue…"
                                << "";
        // The engine's status differs between this row and the next, yet both must read
        // "Starting…" as long as no total is known.
        QTest::newRow("starting") << int(Phase::Kind::running) << qint64(0) << "qwen3:4b"
                                  << "Starting…" << false
                                  << QStringList{"progressSpinner", "progressStatus",
                                                 "progressPause", "progressCancel"}
                                  << "Starting…"
                                  << "";
        QTest::newRow("manifest") << int(Phase::Kind::running) << qint64(0) << "qwen3:4b"
                                  << "pulling manifest" << false
                                  << QStringList{"progressSpinner", "progressStatus",
                                                 "progressPause", "progressCancel"}
                                  << "Starting…"
                                  << "";
        // Any row with a total gets 21 completed bytes from the test, and 21 of 50 is the 42
        // percent expected here.
        QTest::newRow("running") << int(Phase::Kind::running) << qint64(50) << "qwen3:4b"
                                 << "pulling 56fdeda899cc" << false
                                 << QStringList{"progressBar", "progressDetail", "progressStatus",
                                                "progressPause", "progressCancel"}
                                 << "42% · 21 bytes of 50 bytes"
                                 << "";
        // A status the app doesn't recognise is left out and not shown raw: the bar and its
        // numbers stay, and only the status line disappears.
        QTest::newRow("engine wording not shown")
            << int(Phase::Kind::running) << qint64(50) << "qwen3:4b"
            << "some new engine step" << false
            << QStringList{"progressBar", "progressDetail", "progressPause", "progressCancel"}
            << "42% · 21 bytes of 50 bytes"
            << "";
        QTest::newRow("paused") << int(Phase::Kind::cancelled) << qint64(50) << "qwen3:4b"
                                << "pulling 56fdeda899cc" << false
                                << QStringList{"progressPaused", "progressResume",
                                               "progressDismiss"}
                                << "Paused at 42% · 21 bytes of 50 bytes" << partial;
        // With no total there is no percentage to give, so the text is just "Download paused".
        QTest::newRow("paused before any byte")
            << int(Phase::Kind::cancelled) << qint64(0) << "qwen3:4b"
            << "Starting…" << false
            << QStringList{"progressPaused", "progressResume", "progressDismiss"}
            << "Download paused" << offList;
        QTest::newRow("failed") << int(Phase::Kind::failed) << qint64(50) << "qwen3:4b"
                                << "pulling 56fdeda899cc" << false
                                << QStringList{"progressFailed", "progressResume",
                                               "progressDismiss"}
                                << "No such model." << partial;
        // Neither the engine nor the catalogue knows this name, so trying again can't help and
        // Resume is not offered.
        QTest::newRow("unknown name")
            << int(Phase::Kind::failed) << qint64(0) << "nosuchmodel:latest"
            << "pulling manifest" << true << QStringList{"progressFailed", "progressDismiss"}
            << "No such model."
            << "Remove this model name from the list";
        // The catalogue knows the name: Resume stays, whatever the engine said.
        QTest::newRow("catalogue name the engine did not find")
            << int(Phase::Kind::failed) << qint64(0) << "qwen3:4b"
            << "pulling manifest" << true
            << QStringList{"progressFailed", "progressResume", "progressDismiss"}
            << "No such model." << offList;
    }
    void progressPhases() {
        QFETCH(int, phase);
        QFETCH(qint64, total);
        QFETCH(QString, name);
        QFETCH(QString, status);
        QFETCH(bool, nameUnknown);
        QFETCH(QStringList, visible);
        QFETCH(QString, text);
        QFETCH(QString, dismiss);
        // A queue of its own, without an app or an engine, so the view shows exactly the item it
        // is given.
        DownloadQueue queue;
        DownloadProgressView progress(queue, Qt::AlignRight);
        progress.show();
        // The message is passed for every phase, though only a failure may show it; the other rows
        // would reveal it if it leaked into their text.
        DownloadItem d = item(name, Phase{Phase::Kind(phase), "No such model."});
        d.status = status;
        d.total = total;
        d.completed = total ? 21 : 0;
        d.nameUnknown = nameUnknown;
        progress.setItem(d);
        const QStringList all{"progressWaiting", "progressBar",    "progressDetail",
                              "progressSpinner", "progressStatus", "progressCancel",
                              "progressPause",   "progressPaused", "progressFailed",
                              "progressResume",  "progressDismiss"};
        for (const QString &part : all) {
            auto *w = progress.findChild<QWidget *>(part);
            QVERIFY2(w, qPrintable(part));
            // Every part is compared, so one that is shown by mistake fails just as a missing one
            // does.
            QVERIFY2(w->isVisible() == visible.contains(part), qPrintable(part));
        }
        // With a spinner the text to read is the status line, and with a bar it is the line of
        // numbers. In the other phases the first visible part is itself the label.
        const char *main = visible.first().toLatin1() == "progressSpinner" ? "progressStatus"
                           : visible.first() == "progressBar"              ? "progressDetail"
                                                                           : nullptr;
        const QString mainName = main ? QString::fromLatin1(main) : visible.first();
        QCOMPARE(progress.findChild<QLabel *>(mainName)->text(), text);
        // The bar counts in thousandths: 21 of 50 is 0.42 and gives 420, so it moves more smoothly
        // than whole percentages would allow.
        if (total && phase == int(Phase::Kind::running))
            QCOMPARE(progress.findChild<QProgressBar *>("progressBar")->value(), 420);
        // No digest or other engine wording under the bar.
        const QString shownStatus = progress.findChild<QLabel *>("progressStatus")->text();
        QVERIFY2(!shownStatus.contains("pulling") && !shownStatus.contains("56fdeda899cc"),
                 qPrintable(shownStatus));
        if (!dismiss.isEmpty()) {
            auto *button = progress.findChild<QPushButton *>("progressDismiss");
            QCOMPARE(button->accessibleName(), dismiss);
            QCOMPARE(button->toolTip(), dismiss);
            // Only the row that can't be resumed says "Remove". In the other rows the button says
            // "Cancel", and just its accessible name and tooltip tell what will be lost.
            QCOMPARE(button->text(), nameUnknown && name.startsWith("nosuch")
                                         ? QStringLiteral("Remove")
                                         : QStringLiteral("Cancel"));
        }
        // Every shown button has an accessible name and says what it does.
        for (auto *button : progress.findChildren<QPushButton *>()) {
            if (button->isVisible())
                QVERIFY(!button->accessibleName().isEmpty());
        }
        // The error line takes focus only while it has a text.
        auto *failed = progress.findChild<QLabel *>("progressFailed");
        // Holds in both directions: an empty line must not be a stop for Tab, and a line with an
        // error must be one.
        QCOMPARE(failed->focusPolicy() == Qt::NoFocus, failed->text().isEmpty());
        // An error can be selected and copied, with the mouse or the keyboard.
        if (!failed->text().isEmpty())
            QCOMPARE(failed->textInteractionFlags() &
                         (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard),
                     Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }

    void pauseResumeAndCancelARunningDownload() {
        // The large first layer keeps the download running long enough to pause, resume and cancel
        // it; the small second one is never meant to be reached.
        runEngine({{"STANDIN_PULL_LAYER_BYTES", "3000000,6000"}, {"STANDIN_PULL_BPS", "1000000"}});
        open();
        adopt();
        ModelRow *r = row("qwen3:1.7b");
        DownloadQueue &queue = app->queue();
        // Gives an empty optional once the item has left the queue, so the phase can be compared
        // at any time without checking first that the item exists.
        const auto phase = [&] {
            const auto d = queue.item("qwen3:1.7b");
            return d ? std::optional(d->phase.kind) : std::nullopt;
        };
        click(in<QPushButton>(r, "rowDownload"));
        // Waits for a fair number of bytes, so that pausing has something to keep and the later
        // checks can tell kept progress from a fresh start.
        QTRY_VERIFY_WITH_TIMEOUT(queue.item("qwen3:1.7b")->completed >= 200000, 20000);
        QTRY_VERIFY(shown(r, "progressPause") && shown(r, "progressCancel"));
        QCOMPARE(in<QLabel>(r, "progressStatus")->text(), QStringLiteral("Downloading…"));

        // Pause keeps what has arrived, and says how far it got.
        click(in<QPushButton>(r, "progressPause"));
        QTRY_COMPARE(phase(), std::optional(Phase::Kind::cancelled));
        // Pausing cancels the transfer but must not reset the count, since the row uses it to say
        // how far the download got.
        QVERIFY(queue.item("qwen3:1.7b")->completed >= 200000);
        QTRY_VERIFY(shown(r, "progressPaused"));
        QVERIFY(in<QLabel>(r, "progressPaused")->text().startsWith("Paused at "));
        QCOMPARE(in<QPushButton>(r, "progressDismiss")->accessibleName(),
                 QStringLiteral("Remove the partial download"));

        // Resumed, Cancel asks first; Escape keeps the download going.
        click(in<QPushButton>(r, "progressResume"));
        QTRY_COMPARE(phase(), std::optional(Phase::Kind::running));
        // The view belongs to the row, and both stay in place through all the phases that follow.
        auto *progress = in<DownloadProgressView>(r, "downloadProgress");
        QTRY_VERIFY(shown(r, "progressCancel"));
        click(in<QPushButton>(r, "progressCancel"));
        // Cancelling a running download throws away what has arrived, so a question comes first.
        // Items that are waiting, paused or failed go without one.
        QMessageBox *box = progress->discardConfirmation();
        QVERIFY(box && box->isVisible());
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        // The harmless answer is the default, so pressing Return by habit doesn't discard
        // anything.
        QCOMPARE(box->defaultButton(), box->findChild<QPushButton *>("keepDownloading"));
        QTest::keyClick(box, Qt::Key_Escape);
        // The dialog may take a moment to go after Escape, so its disappearance is polled for
        // before the phase is read.
        QTRY_VERIFY(!progress->discardConfirmation());
        QCOMPARE(phase(), std::optional(Phase::Kind::running));

        // Confirmed, the download stops and leaves the list; the row offers Download again.
        click(in<QPushButton>(r, "progressCancel"));
        // The first dialog is gone by now and its pointer is stale, so the new one has to be
        // fetched.
        box = progress->discardConfirmation();
        QVERIFY(box);
        click(box->findChild<QPushButton *>("confirmDiscard"));
        QTRY_VERIFY(!queue.item("qwen3:1.7b"));
        QTRY_VERIFY(shown(r, "rowDownload"));
        QVERIFY(!shown(r, "downloadProgress"));
        // Discarding must not leave the model looking installed, even though part of it had
        // arrived.
        QVERIFY(!app->lists().isInstalled("qwen3:1.7b"));
    }

    void unknownNameOffersRemove() {
        // An engine without any models, so the name can be found neither among the installed ones
        // nor in the catalogue.
        runEngine({});
        open();
        adopt();
        auto *field = view->findChild<QLineEdit *>("customName");
        field->setText(QStringLiteral("nosuchmodel"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(row("nosuchmodel"));
        ModelRow *r = row("nosuchmodel");
        // The row appears as soon as the name is queued, while the failure arrives only after the
        // engine has answered, so the two are awaited one after the other.
        QTRY_VERIFY(shown(r, "progressFailed"));
        QVERIFY(app->queue().item("nosuchmodel")->nameUnknown);
        // Nothing to resume: the engine does not know the name and neither does the catalogue.
        QVERIFY(!shown(r, "progressResume"));
        auto *remove = in<QPushButton>(r, "progressDismiss");
        QVERIFY(shown(r, "progressDismiss"));
        QCOMPARE(remove->text(), QStringLiteral("Remove"));
        QCOMPARE(remove->accessibleName(), QStringLiteral("Remove this model name from the list"));
        click(remove);
        QTRY_VERIFY(!row("nosuchmodel"));
        QVERIFY(app->queue().items().isEmpty());
        // The heading goes together with the last row below it, so no empty section is left
        // behind.
        QVERIFY(!view->findChild<QLabel *>("otherModelsHeading")->isVisibleTo(view.get()));
    }

    // In all three phases nothing is being transferred, and the item goes at once without a
    // question, even though 21 of its 50 bytes have arrived.
    void cancelRemovesTheItem_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("button");
        QTest::newRow("waiting") << int(Phase::Kind::queued) << "progressCancel";
        QTest::newRow("paused") << int(Phase::Kind::cancelled) << "progressDismiss";
        QTest::newRow("failed") << int(Phase::Kind::failed) << "progressDismiss";
    }
    void cancelRemovesTheItem() {
        QFETCH(int, phase);
        QFETCH(QString, button);
        DownloadQueue queue;
        DownloadItem d = item("qwen3:4b", Phase{Phase::Kind(phase), "Failed."});
        d.total = 50;
        d.completed = 21;
        queue.setItems({d});
        DownloadProgressView progress(queue, Qt::AlignRight);
        progress.setItem(d);
        progress.show();
        auto *b = progress.findChild<QPushButton *>(button);
        QVERIFY(b && b->isVisible());
        QCOMPARE(b->text(), QStringLiteral("Cancel"));
        // Calls click() directly and checks the queue on the next line, so the removal must happen
        // within the click and not in some later event.
        b->click();
        QVERIFY(!queue.item("qwen3:4b"));
    }

    void progressLinesAreCoalesced() {
        DownloadQueue queue;
        DownloadProgressView progress(queue, Qt::AlignRight);
        progress.show();
        DownloadItem d = item("qwen3:4b", Phase::running());
        d.total = 50;
        d.completed = 1;
        progress.setItem(d);
        auto *detail = progress.findChild<QLabel *>("progressDetail");
        // The first item is drawn at once: 1 of 50 bytes is 2 percent, and a count of one takes
        // the singular "byte".
        QCOMPARE(detail->text(), QStringLiteral("2% · 1 byte of 50 bytes"));
        // Lines of the same phase wait for the next redraw; only the last one is drawn.
        for (qint64 c = 2; c <= 21; ++c) {
            d.completed = c;
            progress.setItem(d);
        }
        // No events have been processed since the first drawing, so a delayed redraw can't have
        // happened yet. Anything placed in between that runs the event loop would break this
        // check.
        QCOMPARE(detail->text(), QStringLiteral("2% · 1 byte of 50 bytes"));
        QTRY_COMPARE(detail->text(), QStringLiteral("42% · 21 bytes of 50 bytes"));
        // A new phase is drawn at once.
        d.phase = Phase::cancelled();
        // Pausing doesn't wait for the next redraw, so the buttons always fit the phase even while
        // numbers are held back.
        progress.setItem(d);
        QVERIFY(progress.findChild<QLabel *>("progressPaused")->isVisible());
    }

    void customField_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("withReturn");
        QTest::addColumn<QString>("queued"); // empty: nothing queued
        QTest::newRow("spaces, Return") << "   " << true << "";
        QTest::newRow("spaces and tabs, Return") << " \t \t" << true << "";
        // Only the blanks around the name are cut off; the capitals stay, because the typed form
        // is what is queued and shown.
        QTest::newRow("typed form, Return") << "  MyOrg/Model:Q4\t" << true << "MyOrg/Model:Q4";
        QTest::newRow("typed form, button") << "MyOrg/Model:Q4" << false << "MyOrg/Model:Q4";
    }
    void customField() {
        QFETCH(QString, typed);
        QFETCH(bool, withReturn);
        QFETCH(QString, queued);
        // A pull that never gets going keeps the item in the list.
        StandInKnobs knobs;
        // A minute is far longer than the checks below take, so the item is still in the list when
        // they run.
        knobs.set("STANDIN_LISTEN_DELAY_MS", "60000");
        open();
        auto *field = view->findChild<QLineEdit *>("customName");
        auto *button = view->findChild<QPushButton *>("customDownload");
        QCOMPARE(field->placeholderText(), QStringLiteral("Model name, for example gemma3:4b"));
        QVERIFY(!button->isEnabled());
        field->setFocus();
        field->setText(typed);
        // A field with nothing but blanks counts as empty, so the button stays disabled although
        // the field has text in it.
        QCOMPARE(button->isEnabled(), !queued.isEmpty());
        // Return works on the field and doesn't pass through the button, so blank input has to be
        // refused there too; the disabled button alone would not stop it.
        if (withReturn)
            QTest::keyClick(field, Qt::Key_Return);
        else
            click(button);
        if (queued.isEmpty()) {
            QVERIFY(app->queue().items().isEmpty());
            QVERIFY(!app->banner());
            // Refused input is left as typed, without a message, while an accepted name clears the
            // field for the next one.
            QCOMPARE(field->text(), typed);
            return;
        }
        QCOMPARE(app->queue().items().size(), 1);
        QCOMPARE(app->queue().items().first().pullName, queued);
        QVERIFY(field->text().isEmpty());
        // Shown under "Other models" in its typed form while it downloads.
        QVERIFY(view->findChild<QLabel *>("otherModelsHeading")->isVisibleTo(view.get()));
        ModelRow *r = row(queued);
        QVERIFY(r);
        QCOMPARE(in<QLabel>(r, "rowSize")->text(), QStringLiteral("size not known in advance"));
        // Without a known size there is nothing to compare with the computer's memory, so the row
        // has no rating.
        QVERIFY(!in<FitBadge>(r, "fitBadge")->isVisibleTo(view.get()));
        QVERIFY(shown(r, "downloadProgress"));
        QVERIFY(!shown(r, "rowDownload"));
        QCOMPARE(view->findChild<QLabel *>("addModelHelp")
                     ->text()
                     .contains("https://ollama.com/library"),
                 true);
    }

    void dismissPausedItem() {
        open();
        DownloadItem paused = item("qwen3:4b", Phase::cancelled());
        paused.total = 100;
        paused.completed = 40;
        app->queue().setItems({paused});
        // The same widget is used before and after the dismissal: the row belongs to the catalogue
        // and stays when its queue item goes.
        ModelRow *r = row("qwen3:4b");
        QVERIFY(shown(r, "progressPaused"));
        QVERIFY(!shown(r, "rowDownload"));
        click(in<QPushButton>(r, "progressDismiss"));
        // Checked right after the click, without polling, as a paused item has no running transfer
        // that would have to stop first.
        QVERIFY(app->queue().items().isEmpty());
        QVERIFY(shown(r, "rowDownload"));
        QVERIFY(!shown(r, "downloadProgress"));
    }

    // A row's Chat opens the chat with the cursor where the user types, as a new chat does.
    void rowChatPutsTheCursorInTheMessage() {
        runEngine({{"STANDIN_PRELOADED_MODELS", "qwen3:4b"}});
        app = Fixtures::viewState(port, true);
        adopt();
        // Waits for the model before the window is made, so its row offers Chat from the first
        // frame.
        QTRY_VERIFY(app->lists().isInstalled("qwen3:4b"));
        openWindow();
        // Only the active window gives its widgets the keyboard focus, so the check on the cursor
        // needs the window to be active first.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        ModelRow *r = row("qwen3:4b");
        QTRY_VERIFY(shown(r, "rowChat"));
        click(in<QPushButton>(r, "rowChat"));
        QCOMPARE(app->tab(), AppTab::chat);
        // The focus can be nowhere for a moment while the tabs change, so a widget is awaited
        // before its name is read.
        QTRY_VERIFY(QApplication::focusWidget());
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("messageField"));
    }

    void installedAndLoadedActions() {
        // Covers three kinds of model: a catalogue name, a catalogue name to which the engine adds
        // ":latest", and one outside the catalogue.
        runEngine({{"STANDIN_PRELOADED_MODELS", "qwen3:4b,phi3.5:latest,custom:1b"}});
        QCOMPARE(engine->post("/api/generate", {{"model", "qwen3:4b"}}).status, 200);
        open();
        adopt();
        QTRY_VERIFY(shown(row("qwen3:4b"), "rowLoaded"));
        ModelRow *r = row("qwen3:4b");
        QVERIFY(shown(r, "rowChat") && shown(r, "rowDetails") && shown(r, "rowDelete"));
        QVERIFY(!shown(r, "rowDownload"));
        auto *trash = in<QToolButton>(r, "rowDelete");
        // Both texts must be the same, so someone using a screen reader learns the same as someone
        // pointing at the icon.
        QCOMPARE(trash->accessibleName(), trash->toolTip());
        QCOMPARE(trash->toolTip(), QStringLiteral("Delete this model"));
        QVERIFY(!trash->icon().isNull());
        // The engine's "phi3.5:latest" is the catalogue row, not another model.
        QVERIFY(shown(row("phi3.5"), "rowChat"));
        QVERIFY(!shown(row("phi3.5"), "rowLoaded"));
        // A second row under the engine's spelling would show one model twice, so the name with
        // the tag must not be found.
        QVERIFY(!row("phi3.5:latest"));
        ModelRow *other = row("custom:1b");
        QVERIFY(other);
        QVERIFY(shown(other, "rowChat"));
        // Any unit ending in B will do. What matters is that a real size is shown and not the
        // "size not known in advance" of a model that is still to be downloaded.
        QVERIFY(in<QLabel>(other, "rowSize")->text().endsWith("B"));
        QVERIFY(view->findChild<QLabel *>("otherModelsHeading")->isVisibleTo(view.get()));

        click(in<QPushButton>(r, "rowUnload"));
        QTRY_VERIFY(!shown(r, "rowLoaded"));
        // Unloading takes the model out of memory but leaves it installed, so it can still be
        // chosen for a chat.
        QVERIFY(shown(r, "rowChat"));

        click(in<QPushButton>(r, "rowChat"));
        QCOMPARE(app->tab(), AppTab::chat);
    }

    void detailsDialog() {
        runEngine({{"STANDIN_PRELOADED_MODELS", "qwen3:4b"}});
        open();
        adopt();
        QTRY_VERIFY(shown(row("qwen3:4b"), "rowDetails"));
        click(in<QPushButton>(row("qwen3:4b"), "rowDetails"));
        // The target is set as soon as the button is clicked, while the details themselves come
        // from the engine later and are awaited below.
        QCOMPARE(view->detailsTarget(), std::optional<QString>("qwen3:4b"));
        ModelDetailsView *dialog = view->detailsDialog();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QTRY_VERIFY(dialog->details().has_value());
        dialog->reject();
        // Closing the dialog has to clear the target; otherwise the page would still count the
        // dialog as open.
        QVERIFY(!view->detailsTarget());
    }

    void deleteAfterConfirmation() {
        runEngine({{"STANDIN_PRELOADED_MODELS", "qwen3:4b"}});
        open();
        adopt();
        QTRY_VERIFY(shown(row("qwen3:4b"), "rowDelete"));
        auto *trash = in<QToolButton>(row("qwen3:4b"), "rowDelete");

        // Escape cancels; nothing is deleted.
        click(trash);
        QMessageBox *box = view->deleteConfirmation();
        QVERIFY(box && box->isVisible());
        // The page keeps the name to delete apart from the dialog. Both ways out of the dialog
        // have to clear it at once, while the dialog itself may go a little later.
        QCOMPARE(view->deleteTarget(), std::optional<QString>("qwen3:4b"));
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->text(), QStringLiteral("Delete this model?"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("qwen3:4b will be removed from your disk. You can download it "
                                "again later."));
        auto *remove = box->findChild<QPushButton *>("confirmDelete");
        auto *cancel = box->findChild<QPushButton *>("cancelDelete");
        QCOMPARE(box->buttonRole(remove), QMessageBox::DestructiveRole);
        // Cancel answers both Return and Escape, so deleting takes a deliberate choice of the
        // other button.
        QCOMPARE(box->defaultButton(), cancel);
        QCOMPARE(box->escapeButton(), cancel);
        QTest::keyClick(box, Qt::Key_Escape);
        QVERIFY(!view->deleteTarget());
        QTRY_VERIFY(!view->deleteConfirmation());
        // Reads the list from the engine again, since the list from before the click would show
        // the model even if it had been deleted.
        QCoro::waitFor(app->lists().refresh());
        QVERIFY(app->lists().isInstalled("qwen3:4b"));

        // Delete clears the confirmation at once; the row changes with the next refresh.
        click(trash);
        // The box from the first round is gone, so it is fetched again.
        box = view->deleteConfirmation();
        QVERIFY(box);
        click(box->findChild<QPushButton *>("confirmDelete"));
        QVERIFY(!view->deleteTarget());
        QTRY_VERIFY_WITH_TIMEOUT(shown(row("qwen3:4b"), "rowDownload"), 10000);
        QVERIFY(!app->lists().isInstalled("qwen3:4b"));
    }

    void realPullMakesNoWidgets() {
        QStringList layers;
        // 40 layers of 200,000 to 200,039 bytes add up to 8,000,780 bytes, enough for a long run
        // of progress lines through the page.
        for (int i = 0; i < 40; ++i)
            layers << QString::number(200000 + i);
        runEngine({{"STANDIN_PULL_LAYER_BYTES", layers.join(',')}});
        open();
        adopt();
        QCoro::waitFor(app->lists().refresh());
        // Fetched before the watch is installed, because scrolling to the row may itself create
        // widgets.
        ModelRow *r = row("qwen3:1.7b");
        QSignalSpy lines(&app->queue(), &DownloadQueue::itemChanged);
        WidgetWatch watch(view.get());
        click(in<QPushButton>(r, "rowDownload"));
        QCOMPARE(app->queue().items().size(), 1);
        // A finished download leaves the queue by itself; the row offers Chat only after the list
        // of installed models has caught up, hence the second wait.
        QTRY_VERIFY_WITH_TIMEOUT(app->queue().items().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(shown(r, "rowChat"), 10000);
        // Without this the zero counts below could come from a download that reported hardly
        // anything.
        QVERIFY(lines.size() > 40); // the pull really streamed its layers
        QCOMPARE(watch.added, 0);
        QCOMPARE(watch.removed, 0);
        // The row passes from Download through progress to Chat in one and the same widget, so the
        // focus and the scroll position have no reason to jump.
        QCOMPARE(row("qwen3:1.7b"), r);
    }
};

VANTREL_TEST_MAIN(TestModelsView)
#include "tst_modelsview.moc"
