// The chat screen against the engine stand-in: the list and its search, the header, the
// composer, streaming, the settings and rename sheets and the export.
#include "SampleConversations.h"
#include "TestEnv.h"

#include "Fixtures.h"
#include "StandIn.h"
#include "TestFiles.h"
#include "app/AppState.h"
#include "app/views/ContentView.h"
#include "app/views/Screens.h"
#include "conversations/AttachmentFolder.h"
#include "conversations/ConversationFile.h"
#include "conversations/views/ChatPane.h"
#include "conversations/views/ChatView.h"
#include "conversations/views/CodeBlockView.h"
#include "conversations/views/MarkdownView.h"
#include "conversations/views/MessageList.h"
#include "conversations/views/MessageScrollBar.h"
#include "conversations/views/MessageView.h"
#include "conversations/views/ModelSettingsView.h"
#include "conversations/views/RenameSheet.h"
#include "core/AppPaths.h"
#include "core/Fmt.h"
#include "core/Prefs.h"
#include "core/views/Switch.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>

using Kind = EngineManager::State::Kind;

using Samples::answer;
using Samples::user;

class TestChatScreen : public QObject {
    Q_OBJECT

    int port = 0;
    StandInKnobs knobs;
    std::unique_ptr<AppState> app;
    // Built from *app, so it has to go first. cleanup() resets it before app, and the order of
    // declaration gives the same sequence when the test object itself is destroyed.
    std::unique_ptr<ChatView> view;

    ChatStore &store() { return app->chats(); }

    // With `running` false no server is started, which is enough for tests of the list, the drafts
    // and the export. With true it also waits until the installed models are listed, because the
    // picker and the header are checked against that list.
    void open(bool running) {
        app = Fixtures::viewState(port, true);
        if (running) {
            QVERIFY(Fixtures::startServer(*app));
            QTRY_VERIFY_WITH_TIMEOUT(!app->lists().installed().isEmpty(), 10000);
        }
        view.reset(Screens::chat(*app));
        view->resize(1000, 700);
        view->show();
        // Until the window is exposed nothing is painted and geometry may still change, so tests
        // start from a window that is really up.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    // Null while no conversation is shown. Selecting another conversation can replace the pane, so
    // ask again after a selection change instead of keeping the pointer.
    ChatPane *pane() { return view->pane(); }
    // Inside the pane shown now (a replaced pane may linger until deleted).
    template<typename T> T *find(const char *name) {
        // The current pane is searched first, so that a widget of the same name in a pane on its
        // way out is not picked. Names outside the pane, such as "searchField", are found by the
        // second search through the whole view.
        QWidget *root = pane() ? static_cast<QWidget *>(pane()) : view.get();
        if (auto *w = root->findChild<T *>(QString::fromLatin1(name)))
            return w;
        return Fixtures::findNamed<T>(view.get(), name);
    }
    // Looks through the whole view, not just the pane. A widget that does not exist counts as not
    // shown, so !shown(...) passes both for a hidden widget and for one that was not made.
    bool shown(const char *name) {
        auto *w = view->findChild<QWidget *>(QString::fromLatin1(name));
        return w && w->isVisible();
    }

    // Adds a conversation through the store and returns its id. The view selects the new one by
    // itself: tests wait for pane() right after this call, and after adding "A" and then "B" the
    // pane shows B. A test that needs an earlier one must select it.
    QUuid conversation(const QString &title, const QString &model,
                       const QList<ChatMessage> &messages = {}) {
        const QUuid id = store().newConversation(model).id;
        store().mutate(id, [&](Conversation &c) {
            c.title = title;
            c.messages = messages;
        });
        store().commit(id);
        return id;
    }

    // The open confirmation, answered with Delete or Cancel.
    void answerDeletion(bool remove) {
        // An answered box may still exist as a hidden child when the next one opens, as happens
        // when a test cancels and then asks again. Going through the boxes of that name and taking
        // the visible one avoids clicking in the old one.
        auto openBox = [&]() -> QMessageBox * {
            for (QMessageBox *b : view->findChildren<QMessageBox *>("deleteChatConfirmation"))
                if (b->isVisible())
                    return b;
            return nullptr;
        };
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = openBox()));
        // The click may hide the box or delete it. QPointer turns null on deletion, so the wait
        // below accepts both endings without touching a deleted box.
        QPointer<QMessageBox> guard(box);
        box->findChild<QPushButton *>(remove ? "confirmDeleteChat" : "cancelDeleteChat")->click();
        QTRY_VERIFY(!guard || !guard->isVisible());
    }

    // A vision model is sent a photo larger than images go (3000 x 1500) and a PDF with a
    // text layer; returns once the reply has ended, with the conversation in `id`.
    void sendPhotoAndReport(const QTemporaryDir &files, QUuid &id) {
        // llama3.2:3b is made a model that can see, or Send would refuse the photo. The event log
        // gives the caller a record of the requests that reached the engine.
        knobs.set("STANDIN_VISION_MODELS", "llama3.2:3b");
        knobs.set("STANDIN_EVENT_LOG", files.filePath("engine.log").toUtf8());
        open(true);
        id = conversation(QStringLiteral("Chat"), QStringLiteral("llama3.2:3b"));
        QTRY_VERIFY(pane());
        // What the model can do is loaded before anything is attached, so the photo is judged on a
        // known answer and not on how fast the engine replied.
        QCoro::waitFor(app->lists().loadCapabilities(QStringLiteral("llama3.2:3b")));
        QVERIFY(savePicture(files.filePath("photo.png"), {3000, 1500}, Qt::darkCyan));
        TestFiles::writeFile(files.filePath("report.pdf"), TestFiles::pdfSaying("Hello PDF"));
        // Dropped on the messages, as from a file manager.
        QMimeData dragged;
        dragged.setUrls({QUrl::fromLocalFile(files.filePath("photo.png")),
                         QUrl::fromLocalFile(files.filePath("report.pdf"))});
        const QPoint over = pane()->messageList()->geometry().center();
        // The events go straight to the pane with sendEvent, which returns after they were
        // handled. That lets the events and the mime data live on the stack, and lets the accepted
        // flag be read on the next line.
        QDragEnterEvent enter(over, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane(), &enter);
        QDropEvent drop(over, Qt::CopyAction, &dragged, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane(), &drop);
        QVERIFY(drop.isAccepted());
        QTRY_COMPARE_WITH_TIMEOUT(pane()->attachedNames(), (QStringList{"photo.png", "report.pdf"}),
                                  10000);
        find<QPlainTextEdit>("messageField")->setPlainText(QStringLiteral("What is this?"));
        find<QPushButton>("sendButton")->click();
        // Two messages are the question and the entry for its reply, which may still be growing.
        // The order of the waits matters: asked first, generatingID() could be empty because the
        // reply had not begun yet.
        QTRY_COMPARE_WITH_TIMEOUT(store().find(id)->messages.size(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!app->generation().generatingID(), 10000);
    }

    // A plain picture of `size` at `path`, in the format its name says.
    static bool savePicture(const QString &path, QSize size, QColor color) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(color);
        return picture.save(path);
    }

    // The answer the reply in `row` shows.
    QString replyText(int row) {
        // A row may have no widget yet, or no answer in it. An empty string stands for both, so a
        // caller's QTRY_COMPARE goes on trying instead of following a null pointer.
        MessageView *message = pane()->messageView(row);
        auto *answer = message ? message->findChild<MarkdownView *>("markdownView") : nullptr;
        return answer ? answer->text() : QString();
    }

    // What a screen reader calls the widget.
    static QString accessibleName(QWidget *w) {
        // Asks the accessibility interface and not QWidget::accessibleName(), so a name that Qt
        // takes from a button's text counts too. That is the name assistive software gets.
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(w);
        return face ? face->text(QAccessible::Name) : QString();
    }

private slots:
    void init() {
        // The port is kept for open(), which passes it to the new AppState. The knobs below give
        // two installed models, of which qwen3:4b can think and llama3.2:3b cannot. Tests about
        // images add STANDIN_VISION_MODELS themselves.
        port = Fixtures::freshProfile();
        knobs.set("STANDIN_PRELOADED_MODELS", "qwen3:4b,llama3.2:3b");
        knobs.set("STANDIN_THINKING_MODELS", "qwen3:4b");
    }

    void cleanup() {
        view.reset();
        app.reset();
        knobs.clear();
    }

    void emptyState() {
        // No server runs, so no model is listed. The button then cannot make a conversation, and
        // it answers with a banner and a change of tab.
        open(false);
        QVERIFY(shown("noChatSelected"));
        QVERIFY(!pane());
        QTest::mouseClick(find<QPushButton>("emptyNewChatButton"), Qt::LeftButton);
        // Nothing installed: the banner sends the user to the models.
        QCOMPARE(app->banner().value_or(QString()),
                 QStringLiteral("Download a model first, then you can chat with it."));
        QCOMPARE(app->tab(), AppTab::models);
    }

    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("word only in a user message") << "zebra" << QStringList{"Animals"};
        // "secretplan" stands in the reasoning of Trip's reply and nowhere else, so an empty
        // result shows that the search leaves reasoning out.
        QTest::newRow("word only in reasoning") << "secretplan" << QStringList{};
        QTest::newRow("spaces and case") << "  ZeBrA  " << QStringList{"Animals"};
        QTest::newRow("title") << "trip" << QStringList{"Trip"};
        // The order counts in the comparison. Animals is added after Trip and the newest comes
        // first, so the full list reads Animals, Trip.
        QTest::newRow("blank shows all") << "   " << QStringList{"Animals", "Trip"};
    }

    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, titles);
        open(false);
        conversation(QStringLiteral("Trip"), QStringLiteral("qwen3:4b"),
                     {user(QStringLiteral("where to")),
                      answer(QStringLiteral("Rome"), QStringLiteral("secretplan"))});
        conversation(
            QStringLiteral("Animals"), QStringLiteral("qwen3:4b"),
            {user(QStringLiteral("tell me about the Zebra")), answer(QStringLiteral("ok"))});
        QTest::keyClicks(find<QLineEdit>("searchField"), query);
        QStringList shownTitles;
        // QTRY_VERIFY evaluates its expression again on each try, so the lambda has to run inside
        // it. The clear() keeps the titles of an earlier try from piling up in the next one.
        QTRY_VERIFY([&] {
            shownTitles.clear();
            for (const QUuid &id : view->shownIds())
                shownTitles << store().find(id)->title;
            return shownTitles == titles;
        }());
    }

    // The list while searches run in the background: the previous result stays until the
    // next arrives, clearing the field shows all at once, and a result typed over or cleared
    // is never applied.
    void searchInTheBackground() {
        open(false);
        conversation(QStringLiteral("Trip"), QStringLiteral("qwen3:4b"),
                     {user(QStringLiteral("where to")), answer(QStringLiteral("Rome"))});
        const QUuid animals = conversation(
            QStringLiteral("Animals"), QStringLiteral("qwen3:4b"),
            {user(QStringLiteral("tell me about the Zebra")), answer(QStringLiteral("ok"))});
        // Taken before anything is typed, this is the reference for the unfiltered list, order
        // included, that must come back when the field is cleared.
        const QList<QUuid> all = view->shownIds();
        QCOMPARE(all.size(), 2);
        auto *field = find<QLineEdit>("searchField");
        QTest::keyClicks(field, QStringLiteral("zebra"));
        // The result for "zebra" has to be on screen before the next search is held, because it is
        // the one that must stay while "zebrax" is running.
        QTRY_COMPARE(view->shownIds(), QList<QUuid>{animals});

        // Hold the next searches on the search thread.
        std::atomic<bool> hold = true;
        // `entered` tells the test that a search has reached the hook, `proceed` lets it go on.
        // `hold` is atomic because the test writes it while the search thread reads it.
        QSemaphore entered, proceed;
        // Blocking at index 0 alone stops a search at one known point, not once for each
        // conversation it looks at.
        store().setSearchHookForTesting([&](quint64, qsizetype index) {
            if (index == 0 && hold) {
                entered.release();
                proceed.acquire();
            }
        });
        // A failed check returns from the test early. Without this guard the search thread would
        // stay blocked in the hook, using semaphores that are about to be destroyed. It is
        // declared after them, so it runs before they go. `hold` is lowered first so that later
        // searches pass, then a blocked one is released, then the hook is removed.
        const auto letGo = qScopeGuard([&] {
            hold = false;
            proceed.release(100);
            store().setSearchHookForTesting({});
        });
        QTest::keyClick(field, Qt::Key_X);
        // The search starts from the event loop; wait for it to reach the hook.
        QTRY_VERIFY(entered.available() > 0);
        entered.acquire();
        // "zebrax" runs: the list still shows the result for "zebra".
        QCoreApplication::processEvents();
        QCOMPARE(view->shownIds(), QList<QUuid>{animals});

        // Cleared while that search is held: everything, without waiting for it.
        field->clear();
        // `proceed` has not been released yet, so the full list can come back here only if
        // clearing the field does not wait for the held search.
        QTRY_COMPARE(view->shownIds(), all);
        proceed.release();

        // The held search ends; its result is not applied. The next one is.
        hold = false;
        QTest::keyClicks(field, QStringLiteral("rome"));
        // "rome" matches "Rome" in Trip's reply, so one row is right. The held search for "zebrax"
        // matches nothing; had its late result been applied, the list would be empty.
        QTRY_COMPARE(view->shownIds().size(), 1);
        QCOMPARE(store().find(view->shownIds().first())->title, QStringLiteral("Trip"));

        // A new matching conversation: searched again, shown.
        const QUuid added = conversation(QStringLiteral("Holiday"), QStringLiteral("qwen3:4b"),
                                         {user(QStringLiteral("ROME in spring"))});
        // Nothing is typed here: the list goes from one row to two because the store changed.
        // "ROME in spring" also shows that the match ignores case in the stored text.
        QTRY_COMPARE(view->shownIds().size(), 2);
        QVERIFY(view->shownIds().contains(added));
    }

    void modelChoice_data() {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("settingsEnabled");
        QTest::addColumn<bool>("extraEntry");
        QTest::newRow("installed") << "qwen3:4b"
                                   << "qwen3:4b" << true << false;
        // A model that is not installed gets an entry of its own at the top. With the two
        // preloaded models the picker then has three entries, while for an installed model it has
        // two.
        QTest::newRow("deleted model keeps its name") << "gone:7b"
                                                      << "gone:7b" << true << true;
        QTest::newRow("no model") << ""
                                  << "Choose a model" << false << true;
    }

    void modelChoice() {
        QFETCH(QString, model);
        QFETCH(QString, first);
        QFETCH(bool, settingsEnabled);
        QFETCH(bool, extraEntry);
        open(true);
        conversation(QStringLiteral("Chat"), model);
        QTRY_VERIFY(pane());
        auto *choice = find<QComboBox>("modelChoice");
        // An installed model's entry also shows its size after the name.
        QCOMPARE(choice->currentText().section(QStringLiteral(" · "), 0, 0), first);
        // Every installed model once, and the current one once.
        QCOMPARE(choice->count(), int(app->lists().installed().size()) + (extraEntry ? 1 : 0));
        if (extraEntry)
            QCOMPARE(choice->itemText(0), first);
        QCOMPARE(find<QToolButton>("settingsButton")->isEnabled(), settingsEnabled);
        // With text in the field, Send depends on the model alone. The row for the deleted model
        // still expects Send to be enabled; just the row without a model expects it disabled.
        find<QPlainTextEdit>("messageField")->setPlainText(QStringLiteral("hello"));
        QCOMPARE(find<QPushButton>("sendButton")->isEnabled(), settingsEnabled);
    }

    // The empty conversation says where the messages go.
    void emptyChatSaysWhereMessagesGo_data() {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("text");
        QTest::newRow("own engine") << false << "Say hello. Everything stays on this computer.";
        QTest::newRow("server elsewhere") << true << "Say hello. Messages go to 127.0.0.1.";
    }
    // A row checks both directions: it starts on one engine, reads the sentence, switches to the
    // other and reads it again. That is why "this computer" is expected as !remote first and as
    // remote at the end. The server address uses a free port where nothing was started, so the
    // sentence cannot depend on a connection.
    void emptyChatSaysWhereMessagesGo() {
        QFETCH(bool, remote);
        QFETCH(QString, text);
        open(false);
        conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane());
        if (remote)
            Fixtures::useServerAt(*app, TestEnv::freePort());
        // The label is looked up once and read again after the switch, so the text has to change
        // in the label already on screen.
        auto *empty = find<QLabel>("emptyConversation");
        QVERIFY(empty->isVisible());
        QCOMPARE(empty->text(), text);
        QCOMPARE(empty->text().contains(QStringLiteral("this computer")), !remote);
        // A switch made while it shows is told at once.
        if (remote)
            app->engine().useOwnChild();
        else
            Fixtures::useServerAt(*app, TestEnv::freePort());
        QCOMPARE(empty->text().contains(QStringLiteral("this computer")), remote);
    }

    // A conversation whose model the engine does not have says so under the header, and the
    // picker keeps its name first, marked, with the models there are to pick from.
    void modelNotOnTheEngine_data() {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("line"); // empty: no line
        QTest::newRow("installed here") << false << "qwen3:4b"
                                        << "";
        QTest::newRow("not installed here") << false << "gemma3:4b"
                                            << "gemma3:4b is not installed. Pick another model.";
        QTest::newRow("on the server") << true << "qwen3:4b"
                                       << "";
        QTest::newRow("not on the server") << true << "gemma3:4b"
                                           << "gemma3:4b is not on 127.0.0.1. Pick another model.";
    }
    void modelNotOnTheEngine() {
        QFETCH(bool, remote);
        QFETCH(QString, model);
        QFETCH(QString, line);
        StandIn server;
        if (remote) {
            QVERIFY(server.startAndWait());
            open(false);
        } else {
            open(true);
        }
        conversation(QStringLiteral("Chat"), model);
        QTRY_VERIFY(pane());
        if (remote) {
            Fixtures::useServerAt(*app, server.port());
            // Before the server's list came, nothing is called missing.
            QVERIFY(!app->lists().installedKnown());
            QVERIFY(!shown("modelMissing"));
            // The connection has to be up before the list is asked for. Awaiting refresh() then
            // makes the list known, so the checks after it can be direct ones.
            QTRY_COMPARE_WITH_TIMEOUT(app->engine().state().kind, Kind::running, 15000);
            QCoro::waitFor(app->lists().refresh());
            QVERIFY(app->lists().installedKnown());
            QVERIFY(!app->lists().installed().isEmpty());
        }
        // An empty `line` means that no notice is expected, so one comparison covers the rows with
        // a notice and those without.
        QCOMPARE(shown("modelMissing"), !line.isEmpty());
        auto *choice = find<QComboBox>("modelChoice");
        QCOMPARE(choice->currentData().toString(), model);
        if (!line.isEmpty()) {
            QCOMPARE(find<QLabel>("modelMissing")->text(), line);
            // The missing model sits at index 0 under its bare name, with the sentence of the
            // notice as its tooltip. The installed models follow it, which is why qwen3:4b must be
            // found above 0 below.
            QCOMPARE(choice->itemText(0), model);
            QCOMPARE(choice->itemData(0, Qt::ToolTipRole).toString(), line);
            QCOMPARE(choice->count(), int(app->lists().installed().size()) + 1);
            // Another model is picked from the list: the line goes.
            const int other = choice->findData(QStringLiteral("qwen3:4b"));
            QVERIFY(other > 0);
            choice->setCurrentIndex(other);
            // setCurrentIndex() does not emit activated(), which QComboBox keeps for a choice made
            // by the user. The test emits it to stand for that choice; without it the conversation
            // would keep its old model.
            emit choice->activated(other);
            QCOMPARE(store().find(pane()->id())->model, QStringLiteral("qwen3:4b"));
            QVERIFY(!shown("modelMissing"));
        }
    }

    // Moving to another engine forgets the old list: the line waits for the new one.
    void missingModelWaitsForTheNewList() {
        // This server has llama3.2:3b and not qwen3:4b, while the app's own engine has both. The
        // same conversation is therefore fine before the move and short of its model after it.
        StandIn server(
            0, {{QStringLiteral("STANDIN_PRELOADED_MODELS"), QStringLiteral("llama3.2:3b")}});
        QVERIFY(server.startAndWait());
        open(true);
        conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane());
        QVERIFY(!shown("modelMissing"));
        Fixtures::useServerAt(*app, server.port());
        // The check is direct because the old list must be gone as soon as the switch returns. If
        // it lingered, qwen3:4b would be judged by the models of the engine that was left.
        QVERIFY(app->lists().installed().isEmpty());
        QVERIFY(!shown("modelMissing"));
        QTRY_COMPARE_WITH_TIMEOUT(app->engine().state().kind, Kind::running, 15000);
        // With refresh() awaited the new list is known, so the notice is due at once and no QTRY
        // is needed.
        QCoro::waitFor(app->lists().refresh());
        QVERIFY(shown("modelMissing"));
        QCOMPARE(find<QLabel>("modelMissing")->text(),
                 QStringLiteral("qwen3:4b is not on 127.0.0.1. Pick another model."));
    }

    void choosingAModelDoesNotMoveTheConversation() {
        open(true);
        const QUuid older = conversation(QStringLiteral("Older"), QStringLiteral("qwen3:4b"));
        const QUuid newer = conversation(QStringLiteral("Newer"), QStringLiteral("qwen3:4b"));
        // Adding "Newer" selected it, so the older conversation has to be selected by hand before
        // its model can be changed in the header.
        app->chatSelection().set(older);
        QTRY_COMPARE(pane()->id(), older);
        auto *choice = find<QComboBox>("modelChoice");
        const int other = choice->findData(QStringLiteral("llama3.2:3b"));
        QVERIFY(other >= 0);
        choice->setCurrentIndex(other);
        emit choice->activated(other);
        QCOMPARE(store().find(older)->model, QStringLiteral("llama3.2:3b"));
        // Newer was added last and stands first. Changing the model of Older must not count as
        // activity that would move it to index 0.
        QCOMPARE(store().conversations().at(0).id, newer);
        QCOMPARE(store().conversations().at(1).id, older);
        // The store writes its files in the background. Without this wait the file could still
        // hold the old model, or not be there yet.
        store().waitForPendingWrites();
        // The file is named by the id without braces and in capitals, followed by ".json".
        QFile file(store().folder() + "/" + older.toString(QUuid::WithoutBraces).toUpper() +
                   ".json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("llama3.2:3b"));
    }

    void thinkSwitchOnceCapabilitiesLoad() {
        open(true);
        conversation(QStringLiteral("Plain"), QStringLiteral("llama3.2:3b"));
        // The wait gives the next check its meaning: before the capabilities are known the switch
        // would be missing for any model, and the test would pass without having tested anything.
        QTRY_VERIFY(app->lists().capabilities().contains(QStringLiteral("llama3.2:3b")));
        QVERIFY(!shown("thinkSwitch"));
        const QUuid id = conversation(QStringLiteral("Thinker"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(shown("thinkSwitch"));
        find<Switch>("thinkSwitch")->click();
        // One click is expected to leave `think` false, so a new conversation starts with thinking
        // on.
        QCOMPARE(store().find(id)->think, false);
    }

    void streamingShowsWaitingThenThinkingAndKeepsTheBottom() {
        // The slow pace keeps the reply going long enough for the waiting text, the first words
        // and the scrolling to be seen one after the other.
        knobs.set("STANDIN_CHAT_TPS", "25");
        knobs.set("STANDIN_CHAT_THINKING", "one two three four");
        knobs.set("STANDIN_CHAT_REPLY", "Line\n\nmore words here and there\n- item\n- item");
        // Together with the duration below this gives the speed: 100000000000 ns are 100 s, and
        // 4246 tokens in 100 s are 42.46 per second, shown as "42.5 tokens/s".
        knobs.set("STANDIN_CHAT_EVAL_COUNT", "4246");
        knobs.set("STANDIN_CHAT_EVAL_DURATION", "100000000000");
        open(true);
        QList<ChatMessage> many;
        // Thirty pairs make 60 messages, more than the window can hold, so there is a scroll range
        // in which following the bottom can be told from staying put.
        for (int i = 0; i < 30; ++i)
            many << user(QStringLiteral("question %1").arg(i)) << answer(QStringLiteral("ok"));
        const QUuid id = conversation(QStringLiteral("Long"), QStringLiteral("qwen3:4b"), many);
        QTRY_VERIFY(app->lists().capabilities().contains(QStringLiteral("qwen3:4b")));
        QTRY_VERIFY(pane());
        auto *field = find<QPlainTextEdit>("messageField");
        field->setFocus();
        field->setPlainText(QStringLiteral("go"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(field->toPlainText().isEmpty());
        QTRY_VERIFY(shown("stopButton"));
        // The 60 messages with the question and the reply's entry make 62, so the reply is row 61.
        const int last = int(store().find(id)->messages.size()) - 1;
        // Gives an empty text when the row, the label or its visibility is missing, so the
        // comparison below waits for a label the user can really see.
        auto waiting = [&] {
            MessageView *v = pane()->messageView(last);
            auto *label = v ? v->findChild<QLabel *>("waitingText") : nullptr;
            return label && label->isVisible() ? label->text() : QString();
        };
        QTRY_COMPARE(waiting(), QStringLiteral("Thinking…"));
        QScrollBar *bar = pane()->messageList()->verticalScrollBar();
        // The answer begins after the thinking, so by now the reply has grown past the waiting
        // text. The bar must have followed that growth and stand at its maximum.
        QTRY_VERIFY(!pane()->messageView(last)->answer().isEmpty());
        QCOMPARE(bar->value(), bar->maximum());

        // Scrolled up to read: the next pieces leave the view where it is.
        bar->setValue(0);
        // Moving the bar is what ends the following; the test does not switch it off itself. The
        // bar must still be at 0 when the whole reply has arrived.
        QVERIFY(!pane()->messageList()->followsBottom());
        QTRY_VERIFY_WITH_TIMEOUT(!app->generation().generatingID(), 15000);
        QCOMPARE(bar->value(), 0);
        pane()->messageList()->scrollToBottom();
        // After the stay at the top the last row may have no widget, since rows far from the
        // viewport are not kept. It has to be made again before its speed label can be read.
        QTRY_VERIFY(pane()->messageView(last));
        QTRY_COMPARE(pane()->messageView(last)->findChild<QLabel *>("speedText")->text(),
                     QStringLiteral("42.5 tokens/s"));
        QVERIFY(shown("sendButton"));
    }

    void returnRules() {
        // The slow pace keeps the first reply running while "second" is typed and Return is
        // pressed.
        knobs.set("STANDIN_CHAT_TPS", "5");
        open(true);
        const QUuid id = conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane());
        auto *field = find<QPlainTextEdit>("messageField");
        field->setFocus();
        field->setPlainText(QStringLiteral("   "));
        QTest::keyClick(field, Qt::Key_Return);
        // Blank text is not sent, and it is not cleared either: the field keeps its three spaces.
        QVERIFY(store().find(id)->messages.isEmpty());
        QCOMPARE(field->toPlainText(), QStringLiteral("   "));

        field->setPlainText(QStringLiteral("first"));
        // setPlainText() leaves the cursor at the start, where Shift+Return would put the new line
        // before "first" and not after it.
        field->moveCursor(QTextCursor::End);
        QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(field->toPlainText(), QStringLiteral("first\n"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(app->generation().generatingID() == id);
        field->setPlainText(QStringLiteral("second"));
        // While a reply runs Return neither sends the text nor adds a line, so "second" stays as
        // typed for later.
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->toPlainText(), QStringLiteral("second"));
        // The field held "first" and a line break when it was sent. The stored message is "first",
        // so the end is trimmed on the way.
        QCOMPARE(store().find(id)->messages.at(0).content, QStringLiteral("first"));
        // Escape stops the reply.
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(!app->generation().generatingID());
    }

    // Files come in as chips (a sentence for one that cannot go), a chip's remove button
    // drops it, and Send takes the rest with the message, copied into the conversation.
    void attachedFilesGoWithTheMessage_data() {
        QTest::addColumn<bool>("visionModel");
        QTest::newRow("a model that can see") << true;
        QTest::newRow("a model that cannot") << false;
    }
    void attachedFilesGoWithTheMessage() {
        QFETCH(bool, visionModel);
        if (visionModel)
            knobs.set("STANDIN_VISION_MODELS", "qwen3:4b");
        open(true);
        // Fixes the memory the app believes in. The model suggested in the sentence below depends
        // on it, and would otherwise change with the machine the test runs on.
        app->memory().setBytes(16ull << 30);
        const QUuid id = conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane());
        // Whether the model can see decides between a warning and a plain chip, so the answer has
        // to be there before the files come in.
        QCoro::waitFor(app->lists().loadCapabilities(QStringLiteral("qwen3:4b")));
        auto *attach = find<QToolButton>("attachButton");
        QVERIFY(attach && attach->isVisible());
        QCOMPARE(accessibleName(attach), QStringLiteral("Attach files"));

        QTemporaryDir files;
        QVERIFY(savePicture(files.filePath("photo.png"), {80, 60}, Qt::blue));
        TestFiles::writeFile(files.filePath("notes.txt"), "short notes");
        // The suffix promises a picture but the bytes are text. The file must be turned down for
        // what it holds, while the two good ones given in the same call still attach.
        TestFiles::writeFile(files.filePath("fake.png"), "not a picture at all");
        pane()->attachFiles(
            {files.filePath("photo.png"), files.filePath("notes.txt"), files.filePath("fake.png")});
        QTRY_COMPARE(pane()->attachedNames(), (QStringList{"photo.png", "notes.txt"}));
        QVERIFY(shown("attachmentChips"));
        auto *problem = find<QLabel>("attachProblem");
        QTRY_VERIFY(problem->isVisible());
        QCOMPARE(problem->text(), QStringLiteral("fake.png is not what its name says."));
        auto *send = find<QPushButton>("sendButton");
        QVERIFY(send->isEnabled()); // files alone may go

        if (!visionModel) {
            // The chip says so, and Send explains instead of sending.
            QTRY_VERIFY(!view->findChildren<QWidget *>("attachmentWarning").isEmpty());
            send->click();
            // The label already shows the sentence about fake.png, so its being visible proves
            // nothing here. The text has to change to the reason Send gives.
            QTRY_COMPARE(problem->text(),
                         QStringLiteral("qwen3:4b can't see images. Pick a model that can, "
                                        "such as gemma3:4b."));
            QVERIFY(store().find(id)->messages.isEmpty());
            // Removing the image lets the rest go.
            QToolButton *remove = nullptr;
            // The remove buttons share one object name. The accessible name carries the file name,
            // and it is what tells them apart.
            for (auto *b : view->findChildren<QToolButton *>("removeAttachment"))
                if (b->accessibleName() == QStringLiteral("Remove photo.png"))
                    remove = b;
            QVERIFY(remove);
            remove->click();
            QTRY_COMPARE(pane()->attachedNames(), QStringList{"notes.txt"});
        }
        find<QPlainTextEdit>("messageField")->setPlainText(QStringLiteral("What is this?"));
        send->click();
        // The files are copied before the message is stored, so the message does not appear in the
        // same moment as the click.
        QTRY_VERIFY_WITH_TIMEOUT(!store().find(id)->messages.isEmpty(), 10000);
        const ChatMessage question = store().find(id)->messages.first();
        QCOMPARE(question.content, QStringLiteral("What is this?"));
        QStringList names;
        for (const ChatAttachment &a : question.attachments) {
            names << a.name;
            // A copy of its own in the conversation's folder.
            const auto stored = AttachmentFolder(store().folder(), id).resolve(a.file);
            QVERIFY(stored);
            // A path inside the temporary folder would point at the user's own file. That folder
            // is deleted at the end of the test, as a user's file may be at any time, so the
            // conversation must not depend on it.
            QVERIFY(!stored->startsWith(files.path()));
        }
        // The model that can see gets both files in the order they were attached. In the other row
        // the photo was removed above, so the notes go alone.
        const QStringList expected =
            visionModel ? QStringList{"photo.png", "notes.txt"} : QStringList{"notes.txt"};
        QCOMPARE(names, expected);
        QTRY_VERIFY(!shown("attachmentChips"));
        QTRY_VERIFY(!app->generation().generatingID());
    }

    // The model named in the sentence is one of the catalogue's that sees and fits.
    void visionSuggestionFitsTheComputer_data() {
        QTest::addColumn<quint64>("memory");
        QTest::addColumn<QString>("sentence");
        const QString start = QStringLiteral("qwen3:4b can't see images. Pick a model that can");
        // The shift turns GiB into bytes: 16ull << 30 is 17179869184. The ull suffix matters,
        // because the result does not fit in a 32-bit int.
        QTest::newRow("16 GiB") << (16ull << 30) << start + QStringLiteral(", such as gemma3:4b.");
        QTest::newRow("32 GiB") << (32ull << 30) << start + QStringLiteral(", such as gemma3:12b.");
        // When no model that sees fits the memory, the sentence ends after "can" and names none.
        QTest::newRow("4 GiB: none fits") << (4ull << 30) << start + QStringLiteral(".");
    }
    void visionSuggestionFitsTheComputer() {
        QFETCH(quint64, memory);
        QFETCH(QString, sentence);
        open(true);
        // Set before Send, since the sentence is made when Send turns the photo down.
        app->memory().setBytes(memory);
        conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane());
        QCoro::waitFor(app->lists().loadCapabilities(QStringLiteral("qwen3:4b")));
        QTemporaryDir files;
        QVERIFY(savePicture(files.filePath("photo.png"), {40, 30}, Qt::red));
        pane()->attachFiles({files.filePath("photo.png")});
        QTRY_COMPARE(pane()->attachedNames(), QStringList{"photo.png"});
        // No text is typed: the photo alone makes Send available, and the click then brings the
        // sentence.
        find<QPushButton>("sendButton")->click();
        auto *problem = find<QLabel>("attachProblem");
        QTRY_VERIFY(problem->isVisible());
        QCOMPARE(problem->text(), sentence);
        QVERIFY(!shown("raiseContextButton")); // a bigger context would not help
    }

    // A copy that cannot be made into the conversation sends nothing, says why, and keeps
    // the chips for another try.
    void copyFailingAtSendKeepsTheFiles() {
        open(true);
        const QUuid id = conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane());
        QTemporaryDir files;
        TestFiles::writeFile(files.filePath("notes.txt"), "short notes");
        pane()->attachFiles({files.filePath("notes.txt")});
        QTRY_COMPARE(pane()->attachedNames(), QStringList{"notes.txt"});
        // A file where the conversation's folder goes: no folder can be made there, even by root.
        const QString folder = AttachmentFolder(store().folder(), id).path();
        // Copying into the conversation needs a folder at this path. An ordinary file of the same
        // name takes the place, which makes the copy fail in the same way on different systems.
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto *field = find<QPlainTextEdit>("messageField");
        field->setPlainText(QStringLiteral("Read this"));
        auto *send = find<QPushButton>("sendButton");
        send->click();
        auto *problem = find<QLabel>("attachProblem");
        QTRY_VERIFY(problem->isVisible());
        // What follows the colon is the reason for the failure, which may be worded differently
        // elsewhere, so just the start is compared. QVERIFY2 prints the full text if it does not
        // match.
        QVERIFY2(problem->text().startsWith(QStringLiteral("notes.txt could not be attached: ")),
                 qPrintable(problem->text()));
        QVERIFY(store().find(id)->messages.isEmpty());
        QCOMPARE(pane()->attachedNames(), QStringList{"notes.txt"});
        QCOMPARE(field->toPlainText(), QStringLiteral("Read this"));
        // Send may be disabled while the copy is being tried. It has to come back by itself, or
        // the user could not try again.
        QTRY_VERIFY(send->isEnabled());
        // With the blocking file gone, the second click sends the same chips and text; nothing is
        // attached or typed again.
        QVERIFY(QFile::remove(folder));
        send->click();
        QTRY_VERIFY_WITH_TIMEOUT(!store().find(id)->messages.isEmpty(), 10000);
        QCOMPARE(store().find(id)->messages.first().attachments.size(), 1);
        QTRY_VERIFY(!app->generation().generatingID());
    }

    // Send's sentence and the chips' warnings are about the model: another model, another
    // verdict, at once when what it can do is known already.
    void sentenceFollowsTheModel() {
        // The default models are split for this test: llama3.2:3b can see and qwen3:4b cannot, so
        // moving between them turns the verdict over.
        knobs.set("STANDIN_VISION_MODELS", "llama3.2:3b");
        open(true);
        const QUuid id = conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane());
        // Both answers are loaded before the first pick. The change of verdict can then be
        // expected with the change of model, without another request to the engine.
        QCoro::waitFor(app->lists().loadCapabilities(QStringLiteral("qwen3:4b")));
        QCoro::waitFor(app->lists().loadCapabilities(QStringLiteral("llama3.2:3b")));
        QTemporaryDir files;
        QVERIFY(savePicture(files.filePath("photo.png"), {40, 30}, Qt::red));
        pane()->attachFiles({files.filePath("photo.png")});
        QTRY_COMPARE(pane()->attachedNames(), QStringList{"photo.png"});
        find<QPushButton>("sendButton")->click();
        auto *problem = find<QLabel>("attachProblem");
        QTRY_VERIFY(problem->isVisible());
        // Goes through the warnings and asks for a visible one, because the chips may be rebuilt
        // and leave hidden warnings behind for a while.
        auto warned = [&] {
            for (QWidget *w : view->findChildren<QWidget *>("attachmentWarning"))
                if (w->isVisible())
                    return true;
            return false;
        };
        QVERIFY(warned());
        // Chooses a model as a user would. The signal has to be emitted by hand, as
        // setCurrentIndex() alone does not report a user's choice.
        const auto pick = [&](const QString &model) {
            auto *choice = find<QComboBox>("modelChoice");
            const int index = choice->findData(model);
            QVERIFY(index >= 0);
            choice->setCurrentIndex(index);
            emit choice->activated(index);
        };
        pick(QStringLiteral("llama3.2:3b"));
        QTRY_COMPARE(store().summary(id)->model, QStringLiteral("llama3.2:3b"));
        QTRY_VERIFY(!problem->isVisible());
        QVERIFY(!warned());
        pick(QStringLiteral("qwen3:4b"));
        // The chip's warning returns with the model, but the sentence does not: it is the answer
        // to a press of Send, and Send has not been pressed again.
        QTRY_VERIFY(warned());
        QVERIFY(!problem->isVisible()); // said again at the next Send
    }

    // A document longer than the model's context: the sentence offers the model's settings,
    // and once the context is raised there the files may go.
    void contextTooSmallOffersTheSettings() {
        open(true);
        // The settings are read, changed in one field and written back, so the other values stay
        // as they were for this model.
        ModelSettings small = app->modelSettings().settingsFor(QStringLiteral("qwen3:4b"));
        small.numCtx = 2048;
        app->modelSettings().setSettings(small, QStringLiteral("qwen3:4b"));
        const QUuid id = conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane());
        QTemporaryDir files;
        // 40000 bytes are estimated at about 10,000 tokens, four bytes to a token. That is far
        // above the context of 2,048 set here and below the 16384 chosen later.
        TestFiles::writeFile(files.filePath("report.txt"), QByteArray(40000, 'a'));
        pane()->attachFiles({files.filePath("report.txt")});
        QTRY_COMPARE(pane()->attachedNames(), QStringList{"report.txt"});
        // Attaching the long file is accepted without comment. The size is held against the
        // context when Send is pressed, and the button comes with that sentence.
        QVERIFY(!shown("raiseContextButton"));
        auto *send = find<QPushButton>("sendButton");
        send->click();
        auto *problem = find<QLabel>("attachProblem");
        QTRY_VERIFY(problem->isVisible());
        QCOMPARE(problem->text(),
                 QStringLiteral("report.txt is about 10,000 tokens, more than this model's context "
                                "of 2,048. Raise the context length or attach less."));
        auto *raise = find<QPushButton>("raiseContextButton");
        QVERIFY(raise && raise->isVisible());
        QCOMPARE(accessibleName(raise), QStringLiteral("Raise Context Length"));
        QVERIFY(store().find(id)->messages.isEmpty());

        raise->click();
        ModelSettingsView *sheet = nullptr;
        // The sheet is looked up again on each try, and the && keeps isVisible() from being called
        // while there is none. The inner parentheses mark the assignment as intended.
        QTRY_VERIFY((sheet = view->window()->findChild<ModelSettingsView *>()) &&
                    sheet->isVisible());
        auto *choice = sheet->findChild<QComboBox *>("contextChoice");
        // Opened from this button, the sheet puts the focus on the context length, the setting the
        // user was sent to change.
        QTRY_VERIFY(choice->hasFocus());
        choice->setCurrentIndex(choice->findData(qint64(16384)));
        // The sentence goes while the sheet is still open: the new context counts as soon as it is
        // chosen, before Done is pressed.
        QTRY_VERIFY(!problem->isVisible());
        QVERIFY(!raise->isVisible());
        sheet->findChild<QPushButton *>("doneButton")->click();
        QTRY_VERIFY(!sheet->isVisible());
        send->click();
        QTRY_VERIFY_WITH_TIMEOUT(!store().find(id)->messages.isEmpty(), 10000);
        QCOMPARE(store().find(id)->messages.first().attachments.size(), 1);
        QTRY_VERIFY(!app->generation().generatingID());
    }

    // The round trip: the engine names what it was sent, the photo at the size it went.
    void replyNamesWhatWasSent() {
        QTemporaryDir files;
        QUuid id;
        sendPhotoAndReport(files, id);
        // A failed check inside the helper returns from the helper alone. Without this test the
        // code would go on with a conversation that may have no reply, or not exist.
        if (QTest::currentTestFailed())
            return;
        // The photo was 3000 x 1500. Its long side is brought down to 2048 and the short side
        // follows in proportion, 1500 * 2048 / 3000 = 1024. The PDF is named and not measured.
        const QString note =
            QStringLiteral("I received 2 attachments: an image of 2048×1024, report.pdf. ");
        QTRY_COMPARE(replyText(1), note + QStringLiteral("Hello! How can I help you today?"));
        // Both copies live in the conversation's folder, beside its JSON file.
        const AttachmentFolder folder(store().folder(), id);
        const ChatMessage question = store().find(id)->messages.first();
        QCOMPARE(question.attachments.size(), 2);
        for (const ChatAttachment &a : question.attachments) {
            const auto stored = folder.resolve(a.file);
            QVERIFY(stored);
            // absolutePath() is the folder the stored file lies in, so a copy in a subfolder or
            // elsewhere would fail here.
            QCOMPARE(QFileInfo(*stored).absolutePath(), QDir(folder.path()).canonicalPath());
        }
        const QFileInfo json(QDir(store().folder()).filePath(ConversationFile::fileName(id)));
        // The JSON file is written in the background, so it may come a little after the reply has
        // ended.
        QTRY_VERIFY(json.exists());
        QCOMPARE(QFileInfo(folder.path()).absolutePath(), json.absolutePath());
    }

    // Regenerate sends the question's files again.
    void regenerateSendsTheFilesAgain() {
        QTemporaryDir files;
        QUuid id;
        sendPhotoAndReport(files, id);
        if (QTest::currentTestFailed())
            return;
        const QString first = replyText(1);
        QVERIFY(first.startsWith(QStringLiteral("I received 2 attachments:")));
        auto *regenerate = pane()->messageView(1)->findChild<QToolButton *>("regenerateButton");
        QVERIFY(regenerate);
        QTRY_VERIFY(regenerate->isVisible());
        // Counts the logged requests that carried one image. MultilineOption lets ^ match at the
        // start of each line; without it just the first line of the log could count.
        auto imageRequests = [&] {
            const QString log =
                QString::fromUtf8(TestFiles::readFile(files.filePath("engine.log")));
            return int(log.count(QRegularExpression(QStringLiteral("^chat images 1 bytes "),
                                                    QRegularExpression::MultilineOption)));
        };
        QCOMPARE(imageRequests(), 1);
        regenerate->click();
        // The log is the proof that the image went again. The shown text could not give it, as the
        // old reply reads the same.
        QTRY_COMPARE_WITH_TIMEOUT(imageRequests(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!app->generation().generatingID(), 10000);
        // Regenerating replaces the reply, so the conversation still has one question and one
        // answer.
        QCOMPARE(store().find(id)->messages.size(), 2);
        QTRY_COMPARE(replyText(1), first);
    }

    void editTakesTheLastMessageBack() {
        open(false);
        const QUuid id = conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"),
                                      {user(QStringLiteral("one")), answer(QStringLiteral("1")),
                                       user(QStringLiteral("two"))});
        QTRY_VERIFY(pane());
        QTRY_VERIFY(pane()->messageView(2));
        auto *edit = pane()->messageView(2)->findChild<QToolButton *>("editButton");
        // The last question has no answer yet. Row 0 has an edit button as well, but hidden:
        // taking back an earlier question would cut into the middle of the conversation.
        QVERIFY(edit->isVisible());
        QVERIFY(!pane()->messageView(0)->findChild<QToolButton *>("editButton")->isVisible());
        edit->click();
        QCOMPARE(store().find(id)->messages.size(), 2);
        QCOMPARE(pane()->draft(), QStringLiteral("two"));
        // The store and the draft change within the click, while the list catches up afterwards,
        // so just this check has to wait.
        QTRY_COMPARE(pane()->messageList()->rowCount(), 2);
    }

    // Edit takes the question back with its files: they return as chips under the names
    // the user knew, and go again with the next Send.
    void editPutsTheFilesBackAsChips() {
        open(false);
        const QUuid id = conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
        const AttachmentFolder folder(store().folder(), id);
        QTemporaryDir files;
        TestFiles::writeFile(files.filePath("notes.txt"), "short notes");
        // The second argument is the name shown to the user, chosen here to differ from the file's
        // own. If "my notes.txt" appears later, it came from the attachment and not from a path.
        AttachmentFolder::Copied copied =
            folder.copyIn(files.filePath("notes.txt"), "my notes.txt");
        QVERIFY(copied);
        ChatMessage question = user(QStringLiteral("read this"));
        question.attachments = {*copied};
        // The copy needs the conversation's id for its folder, so the conversation is made empty
        // first and given its message afterwards.
        store().mutate(id, [&](Conversation &c) { c.messages = {question}; });
        store().commit(id);
        QTRY_VERIFY(pane());
        QTRY_VERIFY(pane()->messageView(0));
        // The sent question shows its file, which opens the stored copy.
        auto *sent = pane()->messageView(0)->findChild<QToolButton *>("sentAttachment");
        QVERIFY(sent);
        QTRY_VERIFY(sent->isVisible());
        QCOMPARE(sent->text(), QStringLiteral("my notes.txt"));
        QCOMPARE(accessibleName(sent), QStringLiteral("Open my notes.txt"));
        pane()->messageView(0)->findChild<QToolButton *>("editButton")->click();
        QCOMPARE(pane()->draft(), QStringLiteral("read this"));
        // The chips come back after the click returns, so they are awaited, while the draft is
        // there at once.
        QTRY_COMPARE(pane()->attachedNames(), QStringList{"my notes.txt"});
        QVERIFY(shown("attachmentChips"));
    }

    // Files dragged over any part of the pane show where they go, and attach when dropped.
    void dropOnThePaneAttaches_data() {
        QTest::addColumn<QString>("carrying");
        QTest::addColumn<QStringList>("attached");
        QTest::newRow("files") << "files" << QStringList{"photo.png", "notes.txt"};
        // An image dragged without a file has no name of its own. The entry here just gives the
        // count of one; names are compared in the row with files alone.
        QTest::newRow("an image") << "image" << QStringList{"pasted"};
        QTest::newRow("plain text") << "text" << QStringList{};
    }
    void dropOnThePaneAttaches() {
        QFETCH(QString, carrying);
        QFETCH(QStringList, attached);
        open(false);
        conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane());
        QTemporaryDir files;
        QVERIFY(savePicture(files.filePath("photo.png"), {40, 30}, Qt::green));
        TestFiles::writeFile(files.filePath("notes.txt"), "notes");
        QMimeData data;
        if (carrying == u"files")
            data.setUrls({QUrl::fromLocalFile(files.filePath("photo.png")),
                          QUrl::fromLocalFile(files.filePath("notes.txt"))});
        else if (carrying == u"image")
            data.setImageData(QImage(files.filePath("photo.png")));
        else
            data.setText(QStringLiteral("just words"));
        // Over the messages, far from the field.
        const QPoint over = pane()->messageList()->geometry().center();
        QDragEnterEvent enter(over, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane(), &enter);
        auto *hint = find<QLabel>("dropHint");
        QVERIFY(hint);
        // An empty expectation means that the drag itself is turned down, so no hint appears and
        // there is no drop to test.
        if (attached.isEmpty()) {
            QVERIFY(!enter.isAccepted());
            QVERIFY(!hint->isVisible());
            return;
        }
        QVERIFY(enter.isAccepted());
        QVERIFY(hint->isVisible());
        // The hint must lie fully within the pane, or part of it would be cut off.
        QVERIFY(pane()->rect().contains(hint->geometry()));
        QCOMPARE(hint->text(), QStringLiteral("Drop files to attach them"));
        QDropEvent drop(over, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane(), &drop);
        QVERIFY(drop.isAccepted());
        QVERIFY(!hint->isVisible());
        // Files are read and pictures written after the drop returns, so the chips are awaited.
        QTRY_COMPARE(pane()->attachedNames().size(), attached.size());
        if (carrying == u"files")
            QCOMPARE(pane()->attachedNames(), attached);
        QVERIFY(shown("attachmentChips"));
    }

    // Leaving without a drop takes the hint away and attaches nothing.
    void dragLeavingAttachesNothing() {
        open(false);
        conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane());
        QMimeData data;
        // Nothing is dropped, so the file need not exist: the hint is due for the kind of data
        // alone.
        data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/x.png"))});
        QDragEnterEvent enter(pane()->rect().center(), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(pane(), &enter);
        auto *hint = find<QLabel>("dropHint");
        QVERIFY(hint->isVisible());
        QDragLeaveEvent leave;
        QApplication::sendEvent(pane(), &leave);
        QVERIFY(!hint->isVisible());
        QVERIFY(pane()->attachedNames().isEmpty());
    }

    // A pasted picture becomes a chip; once sent, only the conversation's copy is left.
    void pastedImageIsAttached() {
        knobs.set("STANDIN_VISION_MODELS", "qwen3:4b");
        open(true);
        const QUuid id = conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane());
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::green);
        QApplication::clipboard()->setImage(picture);
        auto *field = find<QPlainTextEdit>("messageField");
        field->setFocus();
        // Goes through the field's own paste, the path Ctrl+V takes, so the field has to hand the
        // picture on and not try to insert it.
        field->paste();
        QTRY_COMPARE(pane()->attachedNames().size(), 1);
        QVERIFY(field->toPlainText().isEmpty()); // not text
        // A clipboard picture has no file behind it, so one is written to this folder for the chip
        // to use. It must be gone after sending, when the conversation has its own copy, or pasted
        // pictures would pile up here.
        const QString pasted = AppPaths::pastedDir();
        QCOMPARE(QDir(pasted).entryList(QDir::Files).size(), 1);
        find<QPushButton>("sendButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(!store().find(id)->messages.isEmpty(), 10000);
        QCOMPARE(store().find(id)->messages.first().attachments.size(), 1);
        QTRY_COMPARE(QDir(pasted).entryList(QDir::Files).size(), 0);
        QTRY_VERIFY(!app->generation().generatingID());
    }

    void deletingTheSelectedConversation() {
        open(false);
        const QUuid first = conversation(QStringLiteral("A"), QStringLiteral("qwen3:4b"));
        const QUuid second = conversation(QStringLiteral("B"), QStringLiteral("qwen3:4b"));
        QTRY_COMPARE(pane()->id(), second);
        // The button is taken from the current pane, since a pane that was just replaced can still
        // hold one of the same name.
        QTest::mouseClick(pane()->findChild<QToolButton *>("deleteChatButton"), Qt::LeftButton);
        answerDeletion(true);
        QTRY_COMPARE(store().conversations().size(), 1);
        // With B gone the pane moves to the conversation that is left. For a moment there may be
        // no pane, which the && covers.
        QTRY_VERIFY(pane() && pane()->id() == first);
        // Delete in the list removes the selected one, once confirmed.
        view->list()->setFocus();
        QTest::keyClick(view->list(), Qt::Key_Delete);
        answerDeletion(true);
        QTRY_VERIFY(shown("noChatSelected"));
        QVERIFY(store().conversations().isEmpty());
    }

    // Every way of deleting asks first; only Delete removes the file.
    void deletingAsksFirst_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Delete key in the list") << "key";
        QTest::newRow("header button") << "button";
        QTest::newRow("context menu") << "menu";
    }

    void deletingAsksFirst() {
        QFETCH(QString, how);
        open(false);
        // A bystander: it must still be in the store at the end, so that deleting one conversation
        // is known to spare the other.
        const QUuid other = conversation(QStringLiteral("Other"), QStringLiteral("qwen3:4b"));
        const QUuid id = conversation(QStringLiteral("Plans"), QStringLiteral("qwen3:4b"),
                                      {user(QStringLiteral("hi"))});
        QTRY_VERIFY(pane() && pane()->id() == id);
        // The file has to exist before the question is asked. Otherwise finding it missing at the
        // end would not show that Delete removed it.
        store().waitForPendingWrites();
        const QString path = store().folder() + "/" + ConversationFile::fileName(id);
        QVERIFY(QFile::exists(path));
        // Asks for the deletion in the way the row names. It is called twice, once to be cancelled
        // and once to be confirmed, so each way has to work again after a refusal.
        auto ask = [&] {
            if (how == "key") {
                view->list()->setFocus();
                QTest::keyClick(view->list(), Qt::Key_Delete);
            } else if (how == "button") {
                QTest::mouseClick(pane()->findChild<QToolButton *>("deleteChatButton"),
                                  Qt::LeftButton);
            } else {
                const int row = int(view->shownIds().indexOf(id));
                const QRect at = view->list()->visualRect(view->list()->model()->index(row, 0));
                // The signal stands for the right click. Its position is in the coordinates of the
                // list's viewport, as visualRect() gives them.
                emit view->list()->customContextMenuRequested(at.center());
                // The one on screen; a menu picked from before may not be gone yet.
                auto openMenu = [&]() -> QMenu * {
                    for (QMenu *m : view->findChildren<QMenu *>("conversationMenu"))
                        if (m->isVisible())
                            return m;
                    return nullptr;
                };
                QMenu *menu = nullptr;
                QTRY_VERIFY((menu = openMenu()));
                // The entry is chosen as with the keyboard: it is made the active one and Return
                // triggers it, so the menu closes by itself as it does for a user.
                menu->setActiveAction(menu->findChild<QAction *>("deleteAction"));
                QTest::keyClick(menu, Qt::Key_Return);
            }
        };
        ask();
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = view->findChild<QMessageBox *>("deleteChatConfirmation")) &&
                    box->isVisible());
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->windowTitle(), QStringLiteral("Delete this chat?"));
        QCOMPARE(box->text(), QStringLiteral("Delete this chat?"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("“Plans” will be deleted. This can't be undone."));
        // Cancel is the default button, so a hasty Return in the box deletes nothing.
        QCOMPARE(box->defaultButton(), box->findChild<QPushButton *>("cancelDeleteChat"));
        QCOMPARE(box->findChild<QPushButton *>("confirmDeleteChat")->text(),
                 QStringLiteral("Delete"));
        QCOMPARE(box->findChild<QPushButton *>("cancelDeleteChat")->text(),
                 QStringLiteral("Cancel"));
        QVERIFY(store().find(id));
        QVERIFY(QFile::exists(path));

        answerDeletion(false);
        QVERIFY(store().find(id));
        // A removal still waiting in the background would go unseen if the file were looked for
        // right after Cancel.
        store().waitForPendingWrites();
        QVERIFY(QFile::exists(path));

        ask();
        answerDeletion(true);
        QTRY_VERIFY(!store().find(id));
        // The conversation leaves the store first and its file follows in the background, so the
        // two are awaited one after the other.
        QTRY_VERIFY(!QFile::exists(path));
        QVERIFY(store().find(other));
    }

    // ---- focus ---------------------------------------------------------------------------------

    void newChatPutsTheCursorInTheMessage_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Ctrl+N") << "keys";
        QTest::newRow("new chat button") << "button";
        QTest::newRow("empty state button") << "empty";
    }

    void newChatPutsTheCursorInTheMessage() {
        QFETCH(QString, how);
        open(true);
        // The button in the empty state exists only while no conversation is selected, so that row
        // starts without one.
        if (how != "empty") {
            conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
            QTRY_VERIFY(pane());
        }
        view->activateWindow();
        // Keyboard focus belongs to the active window. Until the view is active, hasFocus() is
        // false for its fields.
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        auto *search = find<QLineEdit>("searchField");
        // Starting in the search field makes sure that the focus has to move; it cannot happen to
        // be in the message field already.
        search->setFocus();
        QTRY_VERIFY(search->hasFocus());
        const qsizetype before = store().conversations().size();
        if (how == "keys")
            QTest::keyClick(search, Qt::Key_N, Qt::ControlModifier);
        else if (how == "button")
            QTest::mouseClick(find<QToolButton>("newChatButton"), Qt::LeftButton);
        else
            QTest::mouseClick(find<QPushButton>("emptyNewChatButton"), Qt::LeftButton);
        QTRY_COMPARE(store().conversations().size(), before + 1);
        // There can be a moment without a focused widget while the new pane is built. The next
        // line follows the pointer, so this wait comes first.
        QTRY_VERIFY(QApplication::focusWidget());
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("messageField"));
        // The name alone would also fit a field in the pane that was replaced. This asks the field
        // of the current pane.
        QVERIFY(find<QPlainTextEdit>("messageField")->hasFocus());
    }

    void escapeClearsTheSearch() {
        open(false);
        conversation(QStringLiteral("Trip"), QStringLiteral("qwen3:4b"));
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        auto *search = find<QLineEdit>("searchField");
        search->setFocus();
        QTest::keyClicks(search, QStringLiteral("nothing like it"));
        // The list must really be empty before Escape, or the single row at the end could be one
        // that was never filtered out.
        QTRY_VERIFY(view->shownIds().isEmpty());
        QTest::keyClick(search, Qt::Key_Escape);
        QCOMPARE(search->text(), QString());
        QVERIFY(search->hasFocus());
        QTRY_COMPARE(view->shownIds().size(), 1);
    }

    // Tab goes the way the eye reads: the search, the list, the header, the messages, the
    // message field, Send.
    void tabOrderFollowsTheScreen() {
        open(true);
        conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"),
                     {user(QStringLiteral("question")), answer(QStringLiteral("reply"))});
        QTRY_VERIFY(pane() && pane()->messageView(1));
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        // Tab passes over disabled buttons, and Send is disabled while there is nothing to send.
        // The draft gives it its place in the round.
        find<QPlainTextEdit>("messageField")->setPlainText(QStringLiteral("draft"));
        QTRY_VERIFY(find<QPushButton>("sendButton")->isEnabled());
        auto *search = find<QLineEdit>("searchField");
        search->setFocus();
        QTRY_VERIFY(search->hasFocus());
        QStringList order;
        // Follows Tab until it comes back to the search field. The limit of 40 steps ends the loop
        // if the focus gets caught somewhere and does not return.
        for (int i = 0; i < 40; ++i) {
            QWidget *now = QApplication::focusWidget();
            QVERIFY(now);
            if (i > 0 && now == search)
                break;
            order << now->objectName();
            QTest::keyClick(now, Qt::Key_Tab);
        }
        const QStringList expected{"searchField",      "conversationList", "modelChoice",
                                   "deleteChatButton", "editButton",       "copyReplyButton",
                                   "messageField",     "sendButton"};
        qsizetype last = -1;
        // The names must come in this order, but other stops may lie between them. indexOf() gives
        // -1 for a name that was not reached, which is not above the -1 that `last` starts with,
        // so a missing name fails as well.
        for (const QString &name : expected) {
            const qsizetype at = order.indexOf(name);
            QVERIFY2(at > last, qPrintable(order.join(QStringLiteral(", "))));
            last = at;
        }
    }

    // A control of a message that takes the focus is scrolled into view.
    void focusScrollsTheMessageIntoView() {
        open(false);
        QList<ChatMessage> many;
        for (int i = 0; i < 40; ++i)
            many << user(QStringLiteral("question %1").arg(i))
                 << answer(QStringLiteral("answer %1").arg(i));
        conversation(QStringLiteral("Long"), QStringLiteral("qwen3:4b"), many);
        // Forty pairs fill the rows 0 to 79, and a new pane opens at its end, so row 79 is there
        // without scrolling.
        QTRY_VERIFY(pane() && pane()->messageView(79));
        MessageList *list = pane()->messageList();
        QScrollBar *bar = list->verticalScrollBar();
        QTRY_COMPARE(bar->value(), bar->maximum());
        // Scrolled up so that the last row is kept but out of sight.
        bar->setValue(bar->maximum() - 2 * list->viewport()->height());
        QVERIFY(pane()->messageView(79));
        auto *copy = pane()->messageView(79)->findChild<QToolButton *>("copyReplyButton");
        // The button's rectangle is moved into the viewport's coordinates and must lie inside it
        // completely; half a button does not count.
        auto inView = [&] {
            const QRect r(copy->mapTo(list->viewport(), QPoint(0, 0)), copy->size());
            return list->viewport()->rect().contains(r);
        };
        QVERIFY(!inView());
        // The reason given is that of the Tab key, the case in which a user would otherwise lose
        // sight of the focus.
        copy->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(inView());
    }

    void rename_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("title");
        QTest::newRow("new title") << "Holiday plans"
                                   << "Holiday plans";
        QTest::newRow("empty keeps the old title") << ""
                                                   << "Old";
        QTest::newRow("blank keeps the old title") << "   "
                                                   << "Old";
    }

    void rename() {
        QFETCH(QString, typed);
        QFETCH(QString, title);
        open(false);
        const QUuid id = conversation(QStringLiteral("Old"), QStringLiteral("qwen3:4b"));
        view->list()->setFocus();
        QTest::keyClick(view->list(), Qt::Key_F2);
        RenameSheet *sheet = nullptr;
        QTRY_VERIFY((sheet = view->window()->findChild<RenameSheet *>("renameSheet")));
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        // Return in the field works through the default button, which is how the title is
        // confirmed below.
        QVERIFY(sheet->findChild<QPushButton *>("renameButton")->isDefault());
        sheet->field()->setText(typed);
        QTest::keyClick(sheet->field(), Qt::Key_Return);
        // The sheet may be deleted after closing. The search by name comes first, so the old
        // pointer is used only while a sheet still exists.
        QTRY_VERIFY(!view->window()->findChild<RenameSheet *>("renameSheet") ||
                    !sheet->isVisible());
        QCOMPARE(store().find(id)->title, title);
    }

    void settingsSheet() {
        open(false);
        conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane());
        ModelSettingsView *sheet = pane()->openSettings();
        QVERIFY(sheet);
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QVERIFY(sheet->findChild<QPushButton *>("doneButton")->isDefault());
        // Defaults, and no entry until something changes.
        QCOMPARE(sheet->findChild<QLabel *>("temperatureValue")->text(), QStringLiteral("0.80"));
        QCOMPARE(sheet->findChild<QLabel *>("topPValue")->text(), QStringLiteral("0.90"));
        QCOMPARE(sheet->findChild<QComboBox *>("contextChoice")->currentText(),
                 QStringLiteral("4096 tokens"));
        QCOMPARE(sheet->findChild<QComboBox *>("keepAliveChoice")->currentText(),
                 QStringLiteral("5 minutes"));
        QVERIFY(sheet->findChild<QPlainTextEdit *>("systemPrompt")->toPlainText().isEmpty());
        QVERIFY(!app->modelSettings().map().contains(QStringLiteral("qwen3:4b")));

        // The slider counts in whole thousandths: 1370 stands for a temperature of 1.37.
        sheet->findChild<QSlider *>("temperature")->setValue(1370);
        QCOMPARE(sheet->findChild<QLabel *>("temperatureValue")->text(), QStringLiteral("1.37"));
        ModelSettings expected;
        expected.temperature = 1.37;
        // No button was pressed yet: moving the slider already stores the settings under the
        // model's name, and the next line finds them in the preferences too.
        QCOMPARE(app->modelSettings().map().value(QStringLiteral("qwen3:4b")), expected);
        QVERIFY(Prefs::shared().modelSettings().contains("1.37"));

        QTest::mouseClick(sheet->findChild<QPushButton *>("resetSettingsButton"), Qt::LeftButton);
        QCOMPARE(app->modelSettings().map().value(QStringLiteral("qwen3:4b")), ModelSettings{});
        // value() also gives default settings for a model without an entry, so the line above
        // cannot tell the two apart. This one shows that Reset stores the defaults and keeps the
        // entry.
        QVERIFY(app->modelSettings().map().contains(QStringLiteral("qwen3:4b")));
        QCOMPARE(sheet->findChild<QLabel *>("temperatureValue")->text(), QStringLiteral("0.80"));
        QTest::mouseClick(sheet->findChild<QPushButton *>("doneButton"), Qt::LeftButton);
        // Done may delete the sheet or just hide it; the search comes first so that a deleted
        // sheet is not asked.
        QTRY_VERIFY(!pane()->findChild<ModelSettingsView *>() || !sheet->isVisible());
    }

    void exportWritesTheFile() {
        open(false);
        const QUuid id = conversation(
            QStringLiteral("Trip/Rome"), QStringLiteral("qwen3:4b"),
            {user(QStringLiteral("hi")), answer(QStringLiteral("Hello"), QStringLiteral("plan"))});
        QTRY_VERIFY(pane());
        const QString path = TestEnv::root() + "/export.md";
        QString proposed;
        // Set up before the click, so that it is ready when the dialog opens. It notes the
        // proposed name, puts in a path of the test's own and accepts with Return.
        Fixtures::FileDialogAnswer answerDialog([&](QFileDialog *d) {
            proposed = d->selectedFiles().value(0);
            Fixtures::pick(d, path);
            QTest::keyClick(d, Qt::Key_Return);
        });
        QTest::mouseClick(find<QToolButton>("exportButton"), Qt::LeftButton);
        QTRY_VERIFY(answerDialog.seen);
        // A slash in the title would read as a folder in the path, so "Trip/Rome" is proposed as
        // "Trip-Rome.md".
        QVERIFY(proposed.endsWith(QStringLiteral("Trip-Rome.md")));
        QFile f(path);
        QTRY_VERIFY(f.exists());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file must match the store's own Markdown byte for byte, so the text itself is not
        // spelled out again here.
        QCOMPARE(f.readAll(), ChatStore::markdown(*store().find(id)).toUtf8());
    }

    // A question's images are copied beside the exported text and linked from it; the
    // window is not held while they are written.
    void exportWritesTheImagesBeside() {
        open(false);
        const QUuid id = conversation(QStringLiteral("Trip"), QStringLiteral("qwen3:4b"),
                                      {user(QStringLiteral("Look"))});
        QTRY_VERIFY(pane());
        const AttachmentFolder folder(store().folder(), id);
        // The source has another name than the one shown, and both contain spaces. The export must
        // use the shown name and write a link that copes with the space.
        const QString source = TestEnv::root() + "/photo source.png";
        QImage picture(8, 6, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        QVERIFY(picture.save(source, "PNG"));
        const AttachmentFolder::Copied copied = folder.copyIn(source, "my photo.png");
        QVERIFY(copied.has_value());
        QCOMPARE(copied->kind, ChatAttachment::imageKind());
        // The copy is made first because its record, with the stored file's name and kind, is what
        // the message keeps.
        store().mutate(id, [&](Conversation &c) { c.messages.first().attachments = {*copied}; });
        const QString path = TestEnv::root() + "/Trip.md";
        Fixtures::FileDialogAnswer answerDialog([&](QFileDialog *d) {
            Fixtures::pick(d, path);
            QTest::keyClick(d, Qt::Key_Return);
        });
        QTest::mouseClick(find<QToolButton>("exportButton"), Qt::LeftButton);
        QTRY_VERIFY(answerDialog.seen);
        QFile text(path);
        QTRY_VERIFY(text.exists());
        QVERIFY(text.open(QIODevice::ReadOnly));
        // The folder takes its name from the chosen file, "Trip.md" giving "Trip files". The angle
        // brackets around the link's target are needed in Markdown because the path contains
        // spaces.
        QVERIFY(text.readAll().endsWith("Attached: my photo.png\n\n"
                                        "![my photo.png](<Trip files/my photo.png>)\n\n"));
        QFile image(TestEnv::root() + "/Trip files/my photo.png");
        QVERIFY(image.open(QIODevice::ReadOnly));
        QFile original(source);
        QVERIFY(original.open(QIODevice::ReadOnly));
        // Equal bytes mean that the picture was copied as it is and not encoded again.
        QCOMPARE(image.readAll(), original.readAll());
        // A failed write is reported in the banner, so no banner is part of the expected result.
        QCOMPARE(app->banner(), std::nullopt);
    }

    // The last step of an export, the rename over the chosen name, fails: here a folder
    // took that name after the dialog closed. The user is told, and nothing is left behind.
    void exportWhoseRenameFailsIsReported() {
        open(false);
        conversation(QStringLiteral("Trip"), QStringLiteral("qwen3:4b"),
                     {user(QStringLiteral("hi")), answer(QStringLiteral("Hello"))});
        QTRY_VERIFY(pane());
        const QString folder = TestEnv::root() + "/exports";
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/Trip.md";
        // mkpath() makes a folder named Trip.md with another one inside it. A file cannot be
        // renamed over a folder, so the export gets as far as its last step and fails there.
        Fixtures::FileDialogAnswer answerDialog([&](QFileDialog *d) {
            // Before the pane's finished handler writes: the dialog says which file first.
            connect(d, &QFileDialog::fileSelected, d,
                    [path] { QVERIFY(QDir().mkpath(path + "/in the way")); });
            Fixtures::pick(d, path);
            QTest::keyClick(d, Qt::Key_Return);
        });
        // Empty before the export, so the banner found below has to come from it.
        QCOMPARE(app->banner(), std::nullopt);
        QTest::mouseClick(find<QToolButton>("exportButton"), Qt::LeftButton);
        QTRY_VERIFY(answerDialog.seen);
        QTRY_VERIFY(app->banner().has_value());
        QVERIFY2(app->banner()->startsWith(QStringLiteral("Could not save the file: ")),
                 qPrintable(*app->banner()));
        QVERIFY(QFileInfo(path).isDir());
        // The folder called Trip.md is not a file and is not listed. What would be listed is a
        // temporary file left over from the write, hidden or not.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void lazyRows() {
        open(false);
        QList<ChatMessage> many;
        // 500 pairs give the rows 0 to 999, far more than fit in the window.
        for (int i = 0; i < 500; ++i)
            many << user(QStringLiteral("q %1").arg(i)) << answer(QStringLiteral("a %1").arg(i));
        conversation(QStringLiteral("Long"), QStringLiteral("qwen3:4b"), many);
        QTRY_VERIFY(pane());
        // Opened at the bottom: the last rows exist, the first were never made.
        QTRY_VERIFY(pane()->messageView(999));
        QVERIFY(!pane()->messageView(0));
        pane()->messageList()->verticalScrollBar()->setValue(0);
        QTRY_VERIFY(pane()->messageView(0));
        // Widgets exist for rows near the viewport. Going to the top makes those of the first rows
        // and drops those of the last, so a caller of messageView() must expect null.
        QVERIFY(!pane()->messageView(999));
    }

    // The pieces of one delivery (one read of the stream) are applied together, after it,
    // never one by one inside it.
    void piecesOfOneDeliveryShowTogether() {
        open(false);
        const QUuid id = conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"),
                                      {user(QStringLiteral("q")), answer(QString())});
        QTRY_VERIFY(pane() && pane()->messageView(1));
        MessageView *reply = pane()->messageView(1);
        // Three rounds, so that adding to an answer already shown is tested as well as the first
        // words in an empty one.
        for (int round = 0; round < 3; ++round) {
            const QString before = reply->answer();
            for (const char16_t *piece : {u"one ", u"two ", u"three "})
                QVERIFY(store().appendToLastMessage(id, piece, {}));
            // No event was processed since the pieces were added, so the view must still show the
            // old answer while the store has the new text.
            QCOMPARE(reply->answer(), before);
            // The wait ends at the first change. If the pieces were applied one at a time, that
            // change would hold "one " alone and the comparison with the store's full answer would
            // fail.
            QTRY_VERIFY(reply->answer() != before);
            QCOMPARE(reply->answer(), store().find(id)->messages.last().parsed().answer);
        }
    }

    // The list's bar repaints only what a change can alter, and a repaint of the window
    // draws its copy: what ends up on screen is what Qt's own bar paints in that state.
    void scrollBarPaintsLikeQts_data() {
        QTest::addColumn<QList<QList<int>>>("steps"); // maximum, page, value
        // Each step is a state of the list while a reply comes in: the value equals the maximum,
        // so the bar stands at the bottom, and the handle shrinks as the range grows from 0 to
        // 20040.
        QTest::newRow("growing at the bottom") << QList<QList<int>>{
            {0, 300, 0},       {120, 300, 120},     {400, 300, 400},    {2000, 300, 2000},
            {2010, 300, 2010}, {20000, 300, 20000}, {20040, 300, 20040}};
        QTest::newRow("growing while scrolled up")
            << QList<QList<int>>{{1000, 300, 0}, {1500, 300, 0}, {5000, 300, 0}, {5000, 300, 900}};
        // The last step has a maximum of 0, where there is nothing left to scroll and the handle's
        // old place must be painted over.
        QTest::newRow("shrinking back")
            << QList<QList<int>>{{5000, 300, 5000}, {800, 300, 800}, {800, 300, 0}, {0, 300, 0}};
        QTest::newRow("page changes")
            << QList<QList<int>>{{1000, 300, 1000}, {1000, 600, 1000}, {1000, 100, 500}};
    }

    void scrollBarPaintsLikeQts() {
        QFETCH(QList<QList<int>>, steps);
        // Both bars stand in one window at the same size, so style, font and scale are the same
        // for the two and a difference can come from the painting alone.
        QWidget window;
        auto *ours = new MessageScrollBar(&window);
        auto *qts = new QScrollBar(Qt::Vertical, &window);
        // Away from the corner, where the offscreen pointer rests.
        const int width = qts->sizeHint().width();
        ours->setGeometry(20, 20, width, 420);
        qts->setGeometry(width + 40, 20, width, 420);
        window.resize(2 * width + 60, 460);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Reads the pixels that are on the screen. QWidget::grab() would make the bar paint itself
        // anew and hide a part that had been left out of an update.
        auto onScreen = [&](const QWidget *bar) {
            const QRect r = bar->geometry();
            return QGuiApplication::primaryScreen()
                ->grabWindow(window.winId(), r.x(), r.y(), r.width(), r.height())
                .toImage();
        };
        // A bar under the pointer is drawn highlighted in many styles, which would make the two
        // differ for another reason.
        QVERIFY(!ours->underMouse() && !qts->underMouse());
        ours->setSettleTime(0);
        for (const QList<int> &step : steps) {
            // Our bar takes maximum, page and value in one call, while Qt's needs three. The range
            // is set before the value, because QScrollBar limits a value to the range it has at
            // that time.
            ours->place(step[0], step[1], step[2]);
            qts->setPageStep(step[1]);
            qts->setRange(0, step[0]);
            qts->setValue(step[2]);
            QTRY_COMPARE(onScreen(ours), onScreen(qts));
            // The first comparison was about the partial update. repaint() draws the whole window
            // at once, now from the copy, and the picture has to stay the same.
            window.repaint();
            QCOMPARE(onScreen(ours), onScreen(qts));
            // Nothing changed between the two repaints, so the second may use the copy but must
            // not draw a new one. The counter shows it, as the pixels would be equal either way.
            const int drawn = ours->copiesDrawn();
            window.repaint(); // the same copy again
            QCOMPARE(ours->copiesDrawn(), drawn);
            QCOMPARE(onScreen(ours), onScreen(qts));
        }
        // If the bar had not drawn a copy at all, the counter would have stayed at 0 and the
        // checks above would have passed without testing it.
        QVERIFY(ours->copiesDrawn() > 0);
    }

    void shortcuts() {
        open(true);
        conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane());
        // The key goes to the view itself and not to a field, so the shortcut has to work wherever
        // the focus is.
        QTest::keyClick(view.get(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(find<QLineEdit>("searchField")->hasFocus());
        const qsizetype before = store().conversations().size();
        QTest::keyClick(view.get(), Qt::Key_N, Qt::ControlModifier);
        QTRY_COMPARE(store().conversations().size(), before + 1);
    }

    // The messages keep a reading width of about 75 average characters, centred in a wide
    // list; a narrow list gives them all it has.
    void readingWidth_data() {
        QTest::addColumn<double>("listInReadingWidths");
        // The width is given in multiples of the reading width and not in pixels, so the rows mean
        // the same whatever font the test machine has.
        QTest::newRow("wide") << 2.5;
        QTest::newRow("a little wider") << 1.3;
        QTest::newRow("narrow") << 0.7;
    }

    void readingWidth() {
        QFETCH(double, listInReadingWidths);
        open(false);
        QString longText;
        for (int i = 0; i < 80; ++i)
            longText += QStringLiteral("word ");
        conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"),
                     {user(longText), answer(longText)});
        QTRY_VERIFY(pane());
        QTRY_VERIFY(pane()->messageView(1));
        MessageList *list = pane()->messageList();
        const int reading = QFontMetrics(list->font()).averageCharWidth() * 75;
        // What the view needs beside the viewport: the chat list, frames and bars. Adding the
        // wanted width to it gives the size to ask of the window.
        const int others = view->width() - list->viewport()->width();
        const int wanted = int(reading * listInReadingWidths);
        view->resize(others + wanted, 700);
        // Give or take the scroll bar.
        QTRY_VERIFY(std::abs(list->viewport()->width() - wanted) <= 30);
        const int available = list->viewport()->width() - 2 * MessageList::margin;
        for (int row : {0, 1}) {
            QWidget *message = pane()->messageView(row);
            QVERIFY(message);
            // With an average character of 7 pixels the reading width is 525. At 2.5 the list is
            // about 1312 wide and the message stays at 525; at 0.7 it is about 367 wide and the
            // message gets that less the two margins.
            QTRY_COMPARE(message->width(), std::min(available, reading));
            const int left = message->x();
            const int right = list->viewport()->width() - (message->x() + message->width());
            QVERIFY(left >= MessageList::margin);
            QVERIFY(right >= MessageList::margin);
            // Only with room to spare is there something to centre. An odd remainder cannot be
            // halved evenly, so one pixel of difference is allowed.
            if (available > reading)
                QVERIFY2(std::abs(left - right) <= 1,
                         qPrintable(QStringLiteral("%1 left, %2 right").arg(left).arg(right)));
        }
        // The text inside the message must keep to the same width, or its lines would run wider
        // than the frame around them.
        auto *text = pane()->messageView(1)->findChild<QWidget *>("markdownView");
        QVERIFY(text->width() <= reading);
    }

    // ---- narrow window -------------------------------------------------------------------------

    // Narrow, the list folds away behind "Show chats"; nothing sticks out of the screen.
    void narrowScreenFoldsTheList() {
        open(false);
        conversation(QStringLiteral("A title long enough to be cut off at the end of the row"),
                     QStringLiteral("qwen3:4b"),
                     {user(QStringLiteral("Show me some code please, a long question here")),
                      answer(QStringLiteral("Here:\n\n```cpp\nint main() { return 0; }\n```\n"
                                            "And a long paragraph after it, long enough to "
                                            "wrap over several lines of the narrow screen."))});
        QTRY_VERIFY(pane() && pane()->messageView(1));
        QVERIFY(shown("conversationList"));
        QVERIFY(!shown("toggleChatsButton"));

        // The chat screen of a 640 × 480 window, beside the app's sidebar.
        const int width = 640 - 171;
        // A window is not made smaller than its layout's minimum. If the minimum were above this
        // width, the resize below would stop short and the narrow case would not be tested.
        QVERIFY(view->minimumSizeHint().width() <= width);
        view->resize(width, 480);
        auto *toggle = find<QToolButton>("toggleChatsButton");
        QVERIFY(toggle);
        QTRY_VERIFY(toggle->isVisible());
        QVERIFY(!shown("conversationList"));
        QCOMPARE(toggle->text(), QStringLiteral("Show chats"));
        QCOMPARE(accessibleName(toggle), QStringLiteral("Show chats"));
        // Collects the visible widgets that reach past the right edge, with their names, so that a
        // failure says which ones. Widgets that are windows of their own, such as menus, are not
        // bound to the view and are left out.
        auto sticksOut = [&] {
            QStringList out;
            for (QWidget *w : view->findChildren<QWidget *>()) {
                if (!w->isVisible() || w->isWindow())
                    continue;
                const QRect r(w->mapTo(view.get(), QPoint(0, 0)), w->size());
                // QRect::right() is the last pixel inside, x + width - 1. In a view 469 wide a
                // flush widget ends at 468; this test still lets 469 pass and reports from 470 on.
                if (r.right() >= view->width() + 1)
                    out << w->objectName() + QStringLiteral("@") + QString::number(r.right());
            }
            return out;
        };
        // The layout settles over several events after the resize, so the list of offenders is
        // given time to become empty.
        QTRY_COMPARE(sticksOut(), QStringList());

        toggle->click();
        QTRY_VERIFY(shown("conversationList"));
        QCOMPARE(toggle->text(), QStringLiteral("Hide chats"));
        QCOMPARE(sticksOut(), QStringList());
        // Laid over the conversation, the list leaves "Hide chats" in reach.
        const QRect toggleAt(toggle->mapTo(view.get(), QPoint(0, 0)), toggle->size());
        QVERIFY(!view->findChild<QWidget *>("chatSidebar")->geometry().intersects(toggleAt));
        toggle->click();
        QTRY_VERIFY(!shown("conversationList"));

        // Picking a chat in the unfolded list folds it again.
        toggle->click();
        QTRY_VERIFY(shown("conversationList"));
        // Adding a conversation selects it, which stands for the pick in the list.
        const QUuid other = conversation(QStringLiteral("Other"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane() && pane()->id() == other);
        // The button is looked up again because the pane changed with the conversation, and the
        // earlier pointer may belong to the old one.
        QTRY_VERIFY(find<QToolButton>("toggleChatsButton")->isVisible());

        view->resize(1000, 700);
        // Made wide again, the view must show the list by itself and take the button away,
        // although the list was folded when the resize came.
        QTRY_VERIFY(shown("conversationList"));
        QVERIFY(!find<QToolButton>("toggleChatsButton")->isVisible());
    }

    // The whole content of a 640 × 480 window: the chat screen fits in it.
    void chatScreenFitsASmallWindow() {
        open(false);
        // open() is used here for the AppState. Its view is dropped because ContentView brings a
        // chat view of its own, which is the one to be measured.
        view.reset();
        conversation(QStringLiteral("A title long enough to be cut off at the end of the row"),
                     QStringLiteral("qwen3:4b"),
                     {user(QStringLiteral("Show me some code")),
                      answer(QStringLiteral("```\nint main() { return 0; } // and a long line of "
                                            "code that scrolls sideways\n```\nDone."))});
        Prefs::shared().setGuideDone(true);
        app->setTab(AppTab::chat);
        // Lives on the stack, so it is gone when the test returns, before cleanup() destroys the
        // AppState it refers to.
        ContentView content(*app, app->engine());
        content.resize(640, 480);
        content.show();
        QVERIFY(QTest::qWaitForWindowExposed(&content));
        QVERIFY(content.minimumSizeHint().width() <= 640);
        auto *chat = content.findChild<ChatView *>();
        QVERIFY(chat);
        QTRY_VERIFY(chat->pane() && chat->pane()->messageView(1));
        // The folding follows from the width that the window leaves for the chat view; the test
        // does not ask for it.
        QTRY_VERIFY(chat->listFolded());
        QStringList out;
        for (QWidget *w : chat->findChildren<QWidget *>()) {
            if (!w->isVisible() || w->isWindow())
                continue;
            // Measured against the window and not against the chat view, so a chat view that is
            // itself too wide is found as well.
            const QRect r(w->mapTo(&content, QPoint(0, 0)), w->size());
            if (r.right() >= content.width())
                out << w->objectName() + QStringLiteral("@") + QString::number(r.right());
        }
        QCOMPARE(out, QStringList());
    }

    // ---- screen readers ------------------------------------------------------------------------

    void messagesAreNamedGroups() {
        open(false);
        conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"),
                     {user(QStringLiteral("question")), answer(QStringLiteral("reply"))});
        QTRY_VERIFY(pane() && pane()->messageView(1));
        const QStringList names{QStringLiteral("You"), QStringLiteral("Assistant")};
        // The names follow the role of the message: row 0 is the question and row 1 the reply.
        // Grouping tells a screen reader that the controls inside belong together.
        for (int row = 0; row < 2; ++row) {
            QAccessibleInterface *face =
                QAccessible::queryAccessibleInterface(pane()->messageView(row));
            QVERIFY(face);
            QCOMPARE(face->role(), QAccessible::Grouping);
            QCOMPARE(face->text(QAccessible::Name), names.at(row));
        }
    }

    void everyFocusableWidgetHasAName() {
        // The conversation is chosen to bring out many controls at once: the running engine gives
        // the think switch, and the reply has reasoning and a code block with its copy button.
        open(true);
        conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"),
                     {user(QStringLiteral("question")),
                      answer(QStringLiteral("Code:\n\n```\nls\n```\n"), QStringLiteral("hm"))});
        QTRY_VERIFY(pane() && pane()->messageView(1));
        QTRY_VERIFY(shown("thinkSwitch"));
        // The second size is narrow enough to change the layout, which shows controls that the
        // wide one hides, such as the button for the chat list.
        for (const QSize &size : {QSize(1000, 700), QSize(460, 480)}) {
            view->resize(size);
            // Lets the events of the resize run, so that the loop sees the widgets of the new
            // layout.
            QTest::qWait(0);
            QStringList unnamed;
            for (QWidget *w : view->findChildren<QWidget *>()) {
                // A widget that takes no focus is not reached with the keyboard, and one with a
                // proxy passes the focus on, so the name of the proxy is the one that counts.
                if (!w->isVisible() || w->focusPolicy() == Qt::NoFocus || w->focusProxy())
                    continue;
                if (accessibleName(w).trimmed().isEmpty())
                    unnamed << w->objectName() + QStringLiteral(":") + w->metaObject()->className();
            }
            QCOMPARE(unnamed, QStringList());
        }
    }

    // ---- small things --------------------------------------------------------------------------

    void copySaysCopied_data() {
        QTest::addColumn<QByteArray>("button");
        QTest::newRow("reply") << QByteArray("copyReplyButton");
        QTest::newRow("code block") << QByteArray("copyCodeButton");
    }

    void copySaysCopied() {
        QFETCH(QByteArray, button);
        open(false);
        conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"),
                     {user(QStringLiteral("q")), answer(QStringLiteral("```\nls\n```\n"))});
        QTRY_VERIFY(pane() && pane()->messageView(1));
        QToolButton *copy = nullptr;
        // The button in the code block exists once the reply's text has been laid out, so it is
        // awaited and not just fetched.
        QTRY_VERIFY((copy = pane()->messageView(1)->findChild<QToolButton *>(button.constData())));
        QCOMPARE(copy->text(), QStringLiteral("Copy"));
        copy->click();
        // The text has to change and then return by itself, within the time QTRY_COMPARE allows.
        // The accessible name is checked both times, so that a screen reader is not left with the
        // old word.
        QTRY_COMPARE(copy->text(), QStringLiteral("Copied"));
        QCOMPARE(accessibleName(copy), QStringLiteral("Copied"));
        QTRY_COMPARE(copy->text(), QStringLiteral("Copy"));
        QCOMPARE(accessibleName(copy), QStringLiteral("Copy"));
    }

    void emptySearchSaysSo() {
        open(false);
        conversation(QStringLiteral("Trip"), QStringLiteral("qwen3:4b"));
        QVERIFY(!shown("noMatchingChats"));
        auto *search = find<QLineEdit>("searchField");
        QTest::keyClicks(search, QStringLiteral("zzqq"));
        QTRY_VERIFY(shown("noMatchingChats"));
        QCOMPARE(find<QLabel>("noMatchingChats")->text(), QStringLiteral("No matching chats"));
        // Emptying the field must take the notice away. Then "tri" finds Trip, which shows that
        // the notice depends on the result and not on there being a search.
        search->clear();
        QTRY_VERIFY(!shown("noMatchingChats"));
        QTest::keyClicks(search, QStringLiteral("tri"));
        QTRY_COMPARE(view->shownIds().size(), 1);
        QVERIFY(!shown("noMatchingChats"));
    }

    void modelPickerIsSortedAndShowsSizes() {
        open(true);
        conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane());
        auto *choice = find<QComboBox>("modelChoice");
        QStringList names, texts, expected;
        // The name is kept as the entry's data, apart from the text with the size. Code that picks
        // a model has to use the data, as the text is made for reading.
        for (int i = 0; i < choice->count(); ++i) {
            names << choice->itemData(i).toString();
            texts << choice->itemText(i);
        }
        // A sorted copy is compared with the order found, so the test needs no fixed list of
        // models.
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(names, sorted);
        // The expected texts are built in the picker's own order from the engine's list. A name
        // that is not installed would add nothing, and the two lists would differ in length.
        for (const QString &name : names) {
            for (const InstalledModel &m : app->lists().installed())
                if (m.name == name)
                    expected << name + QStringLiteral(" · ") + Fmt::bytes(m.size);
        }
        QCOMPARE(texts, expected);
        QCOMPARE(choice->currentData().toString(), QStringLiteral("qwen3:4b"));
    }

    void stoppedReplySaysSo_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("stopped") << true;
        QTest::newRow("finished") << false;
    }

    void stoppedReplySaysSo() {
        QFETCH(bool, stop);
        QStringList words;
        for (int i = 0; i < 200; ++i)
            words << QStringLiteral("w%1").arg(i);
        knobs.set("STANDIN_CHAT_REPLY", words.join(' ').toUtf8());
        // The stopped row runs at a hundredth of the other's pace, which leaves time to press Stop
        // in the middle of the 200 words. The other row should reach its end soon.
        knobs.set("STANDIN_CHAT_TPS", stop ? "20" : "2000");
        open(true);
        const QUuid id = conversation(QStringLiteral("Chat"), QStringLiteral("llama3.2:3b"));
        QTRY_VERIFY(pane());
        pane()->setDraft(QStringLiteral("talk"));
        pane()->sendDraft();
        QTRY_VERIFY(app->generation().generatingID() == id);
        if (stop) {
            // Stop is pressed once some text has arrived, so the test is about a reply that was
            // cut short and not one that never began.
            QTRY_VERIFY(store().find(id)->messages.last().content.size() > 4);
            QTest::mouseClick(find<QPushButton>("stopButton"), Qt::LeftButton);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!app->generation().generatingID(), 15000);
        QTRY_VERIFY(pane()->messageView(1));
        // The label exists in both rows with the same text; whether it is visible is what tells a
        // stopped reply from a finished one.
        auto *label = pane()->messageView(1)->findChild<QLabel *>("stoppedText");
        QVERIFY(label);
        QTRY_COMPARE(label->isVisible(), stop);
        QCOMPARE(label->text(), QStringLiteral("Stopped"));
        store().waitForPendingWrites();
        QFile file(store().folder() + "/" + ConversationFile::fileName(id));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The mark has to be in the file as well, or a stopped reply would look finished after a
        // restart. The space after the colon is part of the written format that is searched for.
        QCOMPARE(file.readAll().contains("\"stopped\": true"), stop);
    }

    void editIsOfferedOnTheLastQuestionWithItsAnswer() {
        open(false);
        const QUuid id = conversation(QStringLiteral("Chat"), QStringLiteral("qwen3:4b"),
                                      {user(QStringLiteral("one")), answer(QStringLiteral("1")),
                                       user(QStringLiteral("two")), answer(QStringLiteral("2"))});
        QTRY_VERIFY(pane() && pane()->messageView(3));
        // The last question is row 2, although the last message is the answer in row 3. Editing
        // takes both back, so four messages become two and the question's text becomes the draft.
        auto *edit = pane()->messageView(2)->findChild<QToolButton *>("editButton");
        QTRY_VERIFY(edit->isVisible());
        QVERIFY(!pane()->messageView(0)->findChild<QToolButton *>("editButton")->isVisible());
        edit->click();
        QCOMPARE(store().find(id)->messages.size(), 2);
        QCOMPARE(pane()->draft(), QStringLiteral("two"));
        QTRY_COMPARE(pane()->messageList()->rowCount(), 2);
    }

    // ---- a typed message is never lost ---------------------------------------------------------

    void sendingWhileAnotherReplyRunsKeepsTheText() {
        // At this pace the ten words take long enough for the whole middle part of the test to
        // happen while the reply in A is still running.
        knobs.set("STANDIN_CHAT_TPS", "2");
        knobs.set("STANDIN_CHAT_REPLY", "one two three four five six seven eight nine ten");
        open(true);
        const QUuid a = conversation(QStringLiteral("A"), QStringLiteral("qwen3:4b"));
        QTRY_VERIFY(pane() && pane()->id() == a);
        pane()->setDraft(QStringLiteral("slow please"));
        pane()->sendDraft();
        QTRY_VERIFY(app->generation().generatingID() == a);

        // Adding B selects it, so the user now looks at a conversation that is idle itself while
        // the engine is busy with another.
        const QUuid b =
            conversation(QStringLiteral("B"), QStringLiteral("qwen3:4b"),
                         {user(QStringLiteral("earlier")), answer(QStringLiteral("ok"))});
        QTRY_VERIFY(pane() && pane()->id() == b && pane()->messageView(0));
        // Edit cannot take the question back now either: it says why, and nothing changes.
        pane()->messageView(0)->findChild<QToolButton *>("editButton")->click();
        QTRY_VERIFY(shown("busyNotice"));
        // The two messages and the empty draft show that Edit was refused as a whole: the question
        // was neither removed nor copied into the field.
        QCOMPARE(store().find(b)->messages.size(), 2);
        QVERIFY(pane()->draft().isEmpty());
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        auto *field = find<QPlainTextEdit>("messageField");
        field->setFocus();
        // Typed key by key into the focused field, as a user does, so that the notice is also
        // known not to get in the way of writing.
        QTest::keyClicks(field, QStringLiteral("my question"));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->toPlainText(), QStringLiteral("my question"));
        QCOMPARE(store().find(b)->messages.size(), 2);
        QTRY_VERIFY(shown("busyNotice"));
        QCOMPARE(find<QLabel>("busyNotice")->text(),
                 QStringLiteral("Another reply is running. Stop it or wait."));
        // The button is tried as well as Return, because both must keep the text when the message
        // cannot go.
        QTest::mouseClick(find<QPushButton>("sendButton"), Qt::LeftButton);
        QCOMPARE(field->toPlainText(), QStringLiteral("my question"));

        // Once the other reply ends, the same text goes.
        app->generation().stop();
        QTRY_VERIFY(!app->generation().generatingID());
        // The notice has to leave by itself when the other reply ends; nothing in B was touched to
        // make it go.
        QTRY_VERIFY(!shown("busyNotice"));
        QTest::keyClick(field, Qt::Key_Return);
        // Two earlier messages, the question and the entry for its reply make four, so the
        // question is at index 2. The field is empty now, and not before, because the text has
        // been taken into the conversation.
        QTRY_COMPARE(store().find(b)->messages.size(), 4);
        QCOMPARE(store().find(b)->messages.at(2).content, QStringLiteral("my question"));
        QVERIFY(field->toPlainText().isEmpty());
    }
};

// The moc output is included below because a class with Q_OBJECT in a .cpp file has no header for
// moc to work from, and Qt Test finds the test slots through that generated code.
VANTREL_TEST_MAIN(TestChatScreen)
#include "tst_chatscreen.moc"
