/*
 * Checks how a conversation is exported as Markdown and how message text is split into blocks,
 * lines and inline HTML for display. For an export, exportPlan() chooses the folder and image
 * names, markdown() writes the text with links from that plan, and exportTo() puts text and copies
 * on disk. For display, parse() finds the blocks, parseTable() and quoteContent() open two of
 * their kinds, and classifyLine() and inlineMarkdown() handle the text. A function ending in _data
 * supplies rows, and its namesake runs once for each. Tests that touch the disk make their own
 * temporary folders, so they share no state.
 */
#include "SampleConversations.h"
#include "TestEnv.h"
#include "TestFiles.h"
#include "client/Friendly.h"

#include "conversations/AttachmentFolder.h"
#include "conversations/ChatStore.h"
#include "conversations/Markdown.h"
#include "conversations/MarkdownBlocks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextDocument>

#include <unistd.h>

// Column values travel through Qt's meta-type system, so the project's own column types are
// declared to it. The macro has to stand outside any namespace and before the first addColumn or
// QFETCH that uses the type.
Q_DECLARE_METATYPE(QList<MDBlock>)
Q_DECLARE_METATYPE(MDLine::Kind)
Q_DECLARE_METATYPE(MDTable)
Q_DECLARE_METATYPE(Markdown::Exported::Failure)

namespace {

using Samples::conversation;
using Samples::message;

// Wraps the expected inner HTML in the span that the inline functions put around their result, so
// rows need only the part that differs. The pre-wrap style keeps runs of spaces, which HTML would
// otherwise fold into one.
QString rich(const QString &inner) {
    return QStringLiteral("<span style=\"white-space:pre-wrap\">") + inner +
           QStringLiteral("</span>");
}

MDBlock text(const char *t) {
    return MDBlock::makeText(QString::fromUtf8(t));
}
// The code is given without its fences and without the line feed before the closing one, which is
// how the parser is expected to store it.
MDBlock code(const char *language, const char *c) {
    return MDBlock::makeCode(QString::fromUtf8(language), QString::fromUtf8(c));
}
// Takes the source lines as written, pipes and delimiter row included. Splitting them into cells
// is left to parseTable().
MDBlock table(const char *t) {
    return MDBlock::makeTable(QString::fromUtf8(t));
}
// Takes the lines with their markers. quoteContent() is the step that removes one level of them.
MDBlock quote(const char *t) {
    return MDBlock::makeQuote(QString::fromUtf8(t));
}

} // namespace

class TestMarkdown : public QObject {
    Q_OBJECT
private slots:
    // ---- export ----

    void exportText_data() {
        // The expected texts are spelled out to the last line feed, because the export format is
        // compared exactly. The heading and the model line come first, and each message section
        // ends in an empty line.
        QTest::addColumn<Conversation>("conversation");
        QTest::addColumn<QString>("expected");

        const QString user = ChatMessage::userRole();
        const QString assistant = ChatMessage::assistantRole();

        // Even without messages the title and model line are written, and the text ends in an
        // empty line.
        QTest::newRow("no messages") << conversation("Trip", "qwen3:4b", {})
                                     << QStringLiteral("# Trip\n\n_Model: qwen3:4b_\n\n");
        QTest::newRow("user and reply with reasoning")
            << conversation("Trip", "qwen3:4b",
                            {message(user, "hi"), message(assistant, "Hello", "plan")})
            << QStringLiteral("# Trip\n\n_Model: qwen3:4b_\n\n"
                              "## You\n\nhi\n\n"
                              "## Assistant\n\n<details><summary>Thinking</summary>\n\nplan"
                              "\n\n</details>\n\nHello\n\n");
        // Reasoning between think tags in a reply moves into the details block and leaves the
        // answer. The line feed after the closing tag goes too, so the answer starts without an
        // empty line of its own.
        QTest::newRow("tagged reasoning goes into the details block")
            << conversation("T", "m", {message(assistant, "<think>reasoning</think>\nThe answer")})
            << QStringLiteral("# T\n\n_Model: m_\n\n## Assistant\n\n"
                              "<details><summary>Thinking</summary>\n\nreasoning\n\n</details>"
                              "\n\nThe answer\n\n");
        // For a user message the reasoning is shown in a details block as well, but the body stays
        // as typed. The same words therefore appear twice.
        QTest::newRow("user body keeps its tags")
            << conversation("T", "m", {message(user, "<think>a</think> b")})
            << QStringLiteral("# T\n\n_Model: m_\n\n## You\n\n"
                              "<details><summary>Thinking</summary>\n\na\n\n</details>\n\n"
                              "<think>a</think> b\n\n");
        // A reply is trimmed, so "  x \n" becomes "x". The user's text keeps its spaces and its
        // own line feed, and with the two that end the section three follow each other.
        QTest::newRow("user body as stored, reply trimmed")
            << conversation("T", "m", {message(user, "  spaced \n"), message(assistant, "  x \n")})
            << QStringLiteral("# T\n\n_Model: m_\n\n## You\n\n  spaced \n\n\n"
                              "## Assistant\n\nx\n\n");
        // Title, model and bodies go in raw. Markdown signs in them keep their meaning in the
        // exported file.
        QTest::newRow("nothing escaped")
            << conversation("*Bold* # <b>", "a_b", {message(user, "# not a heading")})
            << QStringLiteral("# *Bold* # <b>\n\n_Model: a_b_\n\n## You\n\n# not a heading\n\n");
        // An empty title still leaves "# " with its space, and an empty reply still gets a
        // heading. A role other than user, here system, is written under the Assistant heading and
        // has its tags split like a reply.
        QTest::newRow("empty reply and other roles")
            << conversation("", "",
                            {message(assistant, ""), message("system", "<think>s</think>r")})
            << QStringLiteral("# \n\n_Model: _\n\n## Assistant\n\n\n\n"
                              "## Assistant\n\n<details><summary>Thinking</summary>\n\ns\n\n"
                              "</details>\n\nr\n\n");
        // Holds constructs that a rewriting exporter could disturb: an escaped pipe, a lazy quote
        // line and a nested quote. Both roles have to pass it through unchanged.
        const QString tableAndQuote =
            QStringLiteral("| Name | Size \\| unit |\n|:-----|-----:|\n| **a** | `1` |\n\n"
                           "> quoted\nlazy\n>> nested\n\n- after");
        QTest::newRow("a table and a quote as written")
            << conversation("T", "m",
                            {message(user, tableAndQuote), message(assistant, tableAndQuote)})
            << QStringLiteral("# T\n\n_Model: m_\n\n## You\n\n") + tableAndQuote +
                   QStringLiteral("\n\n## Assistant\n\n") + tableAndQuote + QStringLiteral("\n\n");
        ChatMessage withFiles = message(user, "Look");
        // The first two strings are the name shown and the name of the stored copy. They differ
        // for the report, so the expected "report.pdf" shows that the list uses the name the user
        // knows.
        withFiles.attachments = {{"photo.png", "photo.png", "image", "image/png", 10},
                                 {"report.pdf", "report-2.pdf", "document", "application/pdf", 20}};
        ChatMessage withDocuments = message(user, "Read");
        withDocuments.attachments = {{"notes.md", "notes.md", "document", "text/markdown", 5}};
        QTest::newRow("documents are only listed")
            << conversation("T", "m", {withDocuments})
            << QStringLiteral("# T\n\n_Model: m_\n\n## You\n\nRead\n\nAttached: notes.md\n\n");
        // Without a plan the image is named like a document and gets no link, since nothing says
        // where a copy would be.
        QTest::newRow("a question with files lists them")
            << conversation("T", "m", {withFiles, message(assistant, "Seen")})
            << QStringLiteral("# T\n\n_Model: m_\n\n## You\n\nLook\n\n"
                              "Attached: photo.png, report.pdf\n\n## Assistant\n\nSeen\n\n");
    }
    // Runs each row through both entry points, Markdown and ChatStore, which must give the same
    // text.
    void exportText() {
        QFETCH(Conversation, conversation);
        QFETCH(QString, expected);
        QCOMPARE(Markdown::markdown(conversation), expected);
        QCOMPARE(ChatStore::markdown(conversation), expected);
        // Without images the plan changes nothing, byte for byte.
        const Markdown::ExportPlan plan = Markdown::exportPlan(conversation, "/some/dir/T.md");
        // The row with a photo is passed over here, because its plan would add an image link that
        // the expected text does not have.
        if (plan.images.isEmpty())
            QCOMPARE(Markdown::markdown(conversation, plan).toUtf8(), expected.toUtf8());
    }

    // The images' folder and names, from nothing but the records.
    void exportPlan_data() {
        QTest::addColumn<QString>("path");
        // Per message its files: "name", "name@stored" (the stored copy's name), and
        // "doc:" before a document.
        QTest::addColumn<QList<QStringList>>("messages");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("names"); // in the export's folder, in order

        using Files = QList<QStringList>;
        // The folder takes the file's name without its last suffix, followed by " files". It is a
        // bare name and not a path, so links to it stay valid when text and folder are moved
        // together.
        QTest::newRow("one image") << "/some/dir/Title.md" << Files{{"photo.png"}} << "Title files"
                                   << QStringList{"photo.png"};
        QTest::newRow("spaces kept") << "/d/Trip to Rome.md" << Files{{"my photo.png"}}
                                     << "Trip to Rome files" << QStringList{"my photo.png"};
        // Names that differ only in case count as equal, since some file systems cannot hold both.
        // The third one keeps its own spelling and takes the next free number: "Photo (2).PNG"
        // would meet "photo (2).png", so it becomes "Photo (3).PNG".
        QTest::newRow("one name in two messages")
            << "/d/T.md" << Files{{"photo.png"}, {"photo.png"}, {"Photo.PNG"}} << "T files"
            << QStringList{"photo.png", "photo (2).png", "Photo (3).PNG"};
        QTest::newRow("two with one name in a message")
            << "/d/T.md" << Files{{"a.jpg", "a.jpg"}} << "T files"
            << QStringList{"a.jpg", "a (2).jpg"};
        // Without an extension the number goes at the end of the name, where otherwise it stands
        // before the dot.
        QTest::newRow("no extension") << "/d/T.md" << Files{{"shot"}, {"shot"}} << "T files"
                                      << QStringList{"shot", "shot (2)"};
        // Slashes and backslashes become underscores and leading dots are dropped: "../x.png"
        // turns into "_x.png". From ".." nothing is left, so a fixed name takes its place.
        QTest::newRow("a path and a hidden name made safe")
            << "/d/T.md" << Files{{"../x.png"}, {".hidden.png"}, {"a/b\\c.png"}, {".."}}
            << "T files" << QStringList{"_x.png", "hidden.png", "a_b_c.png", "attachment"};
        // Cleaning comes before the test for a taken name. "../x.png" becomes "_x.png", which the
        // first image already has, so it gets the number 2.
        QTest::newRow("a made-safe name meets a plain one")
            << "/d/T.md" << Files{{"_x.png"}, {"../x.png"}} << "T files"
            << QStringList{"_x.png", "_x (2).png"};
        // The document called photo.png neither joins the list nor uses up the name. The image
        // before it keeps its name without a number.
        QTest::newRow("documents are not copied")
            << "/d/T.md" << Files{{"doc:report.pdf", "photo.png", "doc:photo.png"}} << "T files"
            << QStringList{"photo.png"};
        // Two records with the same stored copy give one entry. In the rows above each file gets a
        // stored name of its own, which is why equal names there are numbered instead.
        QTest::newRow("one stored copy once")
            << "/d/T.md" << Files{{"photo.png@p.png"}, {"photo.png@p.png"}} << "T files"
            << QStringList{"photo.png"};
        // The folder name is worked out even when no image needs it, so an empty image list is
        // what says that there is nothing to copy.
        QTest::newRow("no images")
            << "/d/T.md" << Files{{"doc:a.txt"}, {}} << "T files" << QStringList{};
        QTest::newRow("only the last suffix goes")
            << "/d/my.chat.md" << Files{} << "my.chat files" << QStringList{};
        // Removing the suffix leaves an empty name, and the result is "files" without a leading
        // space.
        QTest::newRow("a name that is only a suffix")
            << "/d/.md" << Files{} << "files" << QStringList{};
    }
    void exportPlan() {
        QFETCH(QString, path);
        QFETCH(QList<QStringList>, messages);
        QFETCH(QString, folder);
        QFETCH(QStringList, names);
        Conversation c = conversation("T", "m", {});
        // Counts up over all messages and makes a new stored name (s1.png, s2.png and so on)
        // wherever a row gives none. Starting again for each message would make different files
        // look like one stored copy.
        int stored = 0;
        for (const QStringList &files : messages) {
            ChatMessage m = message(ChatMessage::userRole(), "q");
            // A copy and not a reference, because the "doc:" mark is cut from it while the row's
            // list stays as it is.
            for (QString f : files) {
                const bool document = f.startsWith("doc:");
                if (document)
                    f = f.mid(4);
                const QStringList parts = f.split('@');
                const QString file =
                    parts.size() > 1 ? parts[1] : QStringLiteral("s%1.png").arg(++stored);
                m.attachments.append({parts[0], file, document ? "document" : "image",
                                      document ? "text/plain" : "image/png", 1});
            }
            c.messages.append(m);
        }
        const Markdown::ExportPlan plan = Markdown::exportPlan(c, path);
        QCOMPARE(plan.folder, folder);
        // The function that names the folder by itself has to agree with the plan, or links and
        // copies could end up under different names.
        QCOMPARE(Markdown::imageFolderName(path), folder);
        QStringList got;
        for (const Markdown::ExportImage &image : plan.images) {
            got << image.name;
            // Holds for each row, whatever the record said: an exported name stays directly in the
            // folder and is not hidden.
            QVERIFY(!image.name.contains('/'));
            QVERIFY(!image.name.startsWith('.'));
        }
        QCOMPARE(got, names);
    }

    void imageLink_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("link");
        // The destination stands in angle brackets, the Markdown form that allows spaces and
        // unbalanced parentheses in a path without encoding them.
        QTest::newRow("plain") << "photo.png"
                               << "Title files"
                               << "photo.png"
                               << "![photo.png](<Title files/photo.png>)";
        // The text in brackets is the name the user gave, and the destination is the name in the
        // export folder. Only the second carries a number.
        QTest::newRow("spaces") << "my photo.png"
                                << "Trip to Rome files"
                                << "my photo (2).png"
                                << "![my photo.png](<Trip to Rome files/my photo (2).png>)";
        // Signs that could open markup or end the link text get a backslash each. The destination
        // has none of them here and stays plain.
        QTest::newRow("markup in the text escaped")
            << "[a]*b*_c_`d`<e>&!.png"
            << "T files"
            << "x.png"
            << "![\\[a\\]\\*b\\*\\_c\\_\\`d\\`\\<e\\>\\&\\!.png](<T files/x.png>)";
        QTest::newRow("a backslash in the text") << "a\\b.png"
                                                 << "T files"
                                                 << "a_b.png"
                                                 << "![a\\\\b.png](<T files/a_b.png>)";
        // A line feed in the name becomes a space in the text, so the link stays on one line.
        QTest::newRow("a line break in the text") << "a\nb.png"
                                                  << "T files"
                                                  << "ab.png"
                                                  << "![a b.png](<T files/ab.png>)";
        // Inside angle brackets only "<", ">" and the backslash need a backslash before them. The
        // space is left alone.
        QTest::newRow("what ends the destination escaped")
            << "x.png"
            << "a<b>\\c files"
            << "x.png"
            << "![x.png](<a\\<b\\>\\\\c files/x.png>)";
        // A viewer reads the destination as a URL, where "#" starts a fragment, "?" a query and
        // "%" an escape. "#1 100% sure?" therefore becomes "%231 100%25 sure%3F", still with plain
        // spaces.
        QTest::newRow("what a URL reads as more than a path encoded")
            << "x.png"
            << "#1 100% sure? files"
            << "x.png"
            << "![x.png](<%231 100%25 sure%3F files/x.png>)";
        // A destination in angle brackets may not contain a line break and a backslash cannot
        // escape one, so it is percent-encoded as %0A.
        QTest::newRow("a line break in the folder encoded") << "x.png"
                                                            << "a\nb files"
                                                            << "x.png"
                                                            << "![x.png](<a%0Ab files/x.png>)";
        // Letters outside ASCII are written as they are, so the link stays readable and matches
        // the name on disk.
        QTest::newRow("other letters kept")
            << "caf\u00e9.png"
            << "\u65e5\u672c files"
            << "caf\u00e9.png"
            << "![caf\u00e9.png](<\u65e5\u672c files/caf\u00e9.png>)";
    }
    void imageLink() {
        QFETCH(QString, shown);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, link);
        QCOMPARE(Markdown::imageLink(shown, folder, name), link);
    }

    // Each image of a message is linked under its "Attached: …" line, which stays as it was.
    void exportLinksImages_data() {
        // These rows join the two parts tested above: names come from the plan and links from
        // imageLink(), placed in order after the line that lists the attachments.
        QTest::addColumn<Conversation>("conversation");
        QTest::addColumn<QString>("expected");
        const QString user = ChatMessage::userRole();
        const QString assistant = ChatMessage::assistantRole();

        ChatMessage first = message(user, "Look");
        first.attachments = {{"photo.png", "photo.png", "image", "image/png", 10},
                             {"report.pdf", "report.pdf", "document", "application/pdf", 20},
                             {"my cat.jpg", "my cat.jpg", "image", "image/jpeg", 30}};
        ChatMessage second = message(user, "Again");
        // The same shown name as in the first message but another stored copy, so it is a
        // different picture. It is exported as "photo (2).png", while the text of its link still
        // says photo.png.
        second.attachments = {{"photo.png", "photo-2.png", "image", "image/png", 10}};
        QTest::newRow("images linked, documents only listed, a second name numbered")
            << conversation("Title", "m", {first, message(assistant, "Seen"), second})
            << QStringLiteral("# Title\n\n_Model: m_\n\n## You\n\nLook\n\n"
                              "Attached: photo.png, report.pdf, my cat.jpg\n\n"
                              "![photo.png](<Title files/photo.png>)\n\n"
                              "![my cat.jpg](<Title files/my cat.jpg>)\n\n"
                              "## Assistant\n\nSeen\n\n"
                              "## You\n\nAgain\n\nAttached: photo.png\n\n"
                              "![photo.png](<Title files/photo (2).png>)\n\n");
        ChatMessage unsafe = message(user, "x");
        // The list and the link texts keep the names as recorded. Only the destinations use the
        // cleaned ones, since those are the names the copies get.
        unsafe.attachments = {{"../x.png", "x.png", "image", "image/png", 1},
                              {".hidden.png", "hidden.png", "image", "image/png", 1}};
        QTest::newRow("unsafe names")
            << conversation("Title", "m", {unsafe})
            << QStringLiteral("# Title\n\n_Model: m_\n\n## You\n\nx\n\n"
                              "Attached: ../x.png, .hidden.png\n\n"
                              "![../x.png](<Title files/_x.png>)\n\n"
                              "![.hidden.png](<Title files/hidden.png>)\n\n");
    }
    void exportLinksImages() {
        QFETCH(Conversation, conversation);
        QFETCH(QString, expected);
        const Markdown::ExportPlan plan = Markdown::exportPlan(conversation, "/some/dir/Title.md");
        QCOMPARE(Markdown::markdown(conversation, plan), expected);
        // An image left out of the plan (its copy gone) loses its link, and only that.
        Markdown::ExportPlan without = plan;
        // Takes out the first image and remembers its exported name. The ">" in the search below
        // closes the name: with photo.png gone, "files/photo.png>" must be absent although
        // "files/photo (2).png>" may remain.
        const QString gone = without.images.takeFirst().name;
        const QString text = Markdown::markdown(conversation, without);
        QVERIFY(!text.contains(QStringLiteral("files/%1>").arg(gone)));
        // Exactly one link fewer, and below that the same number of attachment lines. Together
        // they show that the message still names a file whose copy cannot be linked.
        QCOMPARE(text.count(QStringLiteral("![")), expected.count(QStringLiteral("![")) - 1);
        QCOMPARE(text.count(QStringLiteral("Attached: ")),
                 expected.count(QStringLiteral("Attached: ")));
    }

    // The whole export on disk: the images copied byte for byte beside the text, a copy that
    // is gone left out and named, and no folder when nothing is to be copied.
    void exportWritesImages_data() {
        // Each entry becomes one message with one attachment. The order of the copied column does
        // not matter, as both sides are sorted before they are compared.
        QTest::addColumn<QStringList>(
            "files"); // "name" image, "doc:name" document; one message each
        QTest::addColumn<QStringList>("gone");   // stored copies removed (by name shown) before
        QTest::addColumn<QStringList>("copied"); // in the folder afterwards; empty: no folder
        QTest::addColumn<QStringList>("missing");
        QTest::newRow("no files") << QStringList{} << QStringList{} << QStringList{}
                                  << QStringList{};
        QTest::newRow("documents only")
            << QStringList{"doc:notes.txt"} << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("an image and a document")
            << QStringList{"photo.png", "doc:notes.txt"} << QStringList{}
            << QStringList{"photo.png"} << QStringList{};
        // The two photos are separate stored copies, so both are written, one with a number. The
        // entry with a path lands in the same folder as "_up.png".
        QTest::newRow("one name twice, spaces and a path")
            << QStringList{"my photo.png", "my photo.png", "../up.png"} << QStringList{}
            << QStringList{"_up.png", "my photo (2).png", "my photo.png"} << QStringList{};
        // The missing column has the names shown to the user, which can be put into a message as
        // they are.
        QTest::newRow("a copy gone is left out")
            << QStringList{"a.png", "b.png"} << QStringList{"a.png"} << QStringList{"b.png"}
            << QStringList{"a.png"};
        // Images are planned here but none can be copied. The folder must not be left behind
        // empty.
        QTest::newRow("every copy gone: no folder")
            << QStringList{"a.png", "b.png"} << QStringList{"a.png", "b.png"} << QStringList{}
            << QStringList{"a.png", "b.png"};
    }
    // Builds a conversation with real stored copies, removes some of them, exports it and compares
    // the folder, the bytes and the text with a plan made separately.
    void exportWritesImages() {
        QFETCH(QStringList, files);
        QFETCH(QStringList, gone);
        QFETCH(QStringList, copied);
        QFETCH(QStringList, missing);
        // The chats, the export and the source files have a folder each. The output folder can
        // then be compared as a whole, with no test files of its own in it.
        QTemporaryDir chats, out, sources;
        Conversation c = conversation("Title", "m", {});
        const AttachmentFolder stored(chats.path(), c.id);
        QHash<QString, QByteArray> bytes; // by stored name
        for (qsizetype i = 0; i < files.size(); ++i) {
            const bool document = files[i].startsWith("doc:");
            const QString name = document ? files[i].mid(4) : files[i];
            // Source files are named by their index, because a row may hold the same name twice
            // and the second would overwrite the first.
            const QString source = sources.filePath(QString::number(i));
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The index is part of the content, so two files called "my photo.png" differ in their
            // bytes. Copies that were swapped or written twice would be noticed.
            const QByteArray content = "bytes of " + name.toUtf8() + " #" + QByteArray::number(i);
            f.write(content);
            f.close();
            // copyIn() picks the stored name and returns it in the record. The bytes are
            // remembered under that name and not under the shown one, which can occur twice.
            AttachmentFolder::Copied record = stored.copyIn(source, name);
            QVERIFY(record.has_value());
            // The content is plain text whatever the name says, so the row decides the kind here.
            record->kind = document ? "document" : "image";
            bytes.insert(record->file, content);
            ChatMessage m = message(ChatMessage::userRole(), "q");
            m.attachments = {*record};
            c.messages.append(m);
        }
        // as_const keeps the loop from detaching the shared list, which would copy it for nothing.
        for (const ChatMessage &m : std::as_const(c.messages))
            for (const ChatAttachment &a : m.attachments)
                if (gone.contains(a.name))
                    QVERIFY(QFile::remove(stored.path() + '/' + a.file));

        const QString path = out.filePath("Title.md");
        const Markdown::Exported exported = Markdown::exportTo(c, chats.path(), path);
        // A copy that is gone does not make the export fail. It finishes and reports the names in
        // missing.
        QVERIFY(exported.ok());
        QCOMPARE(exported.missing, missing);

        const QString folder = out.filePath("Title files");
        QCOMPARE(QFileInfo(folder).isDir(), !copied.isEmpty());
        // Hidden files are listed too, so a temporary file left by the copying would be found. For
        // a folder that does not exist the list is empty, which fits the rows without copies.
        QStringList inFolder = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        inFolder.sort();
        copied.sort();
        QCOMPARE(inFolder, copied);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Title.md"});
        // Each copy holds its stored copy's bytes, and the text links exactly those written.
        Markdown::ExportPlan plan = Markdown::exportPlan(c, path);
        // Planning again from the same records and path gives the same names, so the plan tells
        // where each copy should be. The images that were written are collected to build the text
        // the file should have.
        QList<Markdown::ExportImage> written;
        for (const Markdown::ExportImage &image : std::as_const(plan.images)) {
            // Skipping by shown name works because in these rows a removed image does not share
            // its name with one that stays.
            if (missing.contains(image.shown))
                continue;
            QFile copy(folder + '/' + image.name);
            QVERIFY2(copy.open(QIODevice::ReadOnly), qPrintable(image.name));
            QCOMPARE(copy.readAll(), bytes.value(image.stored));
            written << image;
        }
        // With the plan cut down to the written images, markdown() has to give exactly the file's
        // content. A dead link or a left-out one would both show up here.
        plan.images = written;
        QFile text(path);
        QVERIFY(text.open(QIODevice::ReadOnly));
        QCOMPARE(text.readAll(), Markdown::markdown(c, plan).toUtf8());
        // When nothing was copied, the text is the same as an export without any plan.
        if (copied.isEmpty())
            QCOMPARE(Markdown::markdown(c, plan), Markdown::markdown(c));
    }

    // A stored copy is read only inside the conversation's folder: a record naming a path, or
    // a link in the folder to a file elsewhere, is left out like a copy that is gone.
    void exportReadsOnlyTheConversationsFolder_data() {
        QTest::addColumn<bool>("link"); // a link in the folder, else a record with a path
        QTest::newRow("a record naming a path") << false;
        QTest::newRow("a link out of the folder") << true;
    }
    void exportReadsOnlyTheConversationsFolder() {
        QFETCH(bool, link);
        QTemporaryDir chats, out;
        Conversation c = conversation("T", "m", {});
        const AttachmentFolder stored(chats.path(), c.id);
        // No file is copied in through copyIn() in this test, so the conversation's folder has to
        // be made by hand.
        QVERIFY(QDir().mkpath(stored.path()));
        // The file exists and can be read, and it lies beside the conversation's folder. If it is
        // left out, that is because of where it is and not because opening it failed.
        const QString secret = chats.filePath("secret.png");
        TestFiles::writeFile(secret, "secret");
        ChatMessage m = message(ChatMessage::userRole(), "q");
        if (link) {
            QVERIFY(QFile::link(secret, stored.path() + "/in.png"));
            // The record itself looks ordinary here: a plain name that is present in the folder.
            // Only following the link shows that the file lies elsewhere.
            m.attachments = {{"in.png", "in.png", "image", "image/png", 6}};
        } else {
            // Here the stored name itself steps out of the folder, while the shown name is
            // harmless and is the one reported.
            m.attachments = {{"secret.png", "../secret.png", "image", "image/png", 6}};
        }
        c.messages = {m};
        const Markdown::Exported exported =
            Markdown::exportTo(c, chats.path(), out.filePath("T.md"));
        QVERIFY(exported.ok());
        QCOMPARE(exported.missing, QStringList{m.attachments.first().name});
        // The one image was refused, so no folder is made. Neither the file nor an empty place for
        // it appears beside the text.
        QVERIFY(!QFileInfo::exists(out.filePath("T files")));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"T.md"});
    }

    // What cannot be written stops the export with its reason; the text is not written and
    // the copies it added are taken back.
    void exportFailureSaysWhat_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<Markdown::Exported::Failure>("failure");
        QTest::addColumn<QString>("what");
        // The what column goes with the failure: the folder's name, the image's name, or nothing
        // for the text, whose path the caller chose.
        QTest::newRow("a file has the folder's name")
            << "file" << Markdown::Exported::Failure::folder << "Title files";
        QTest::newRow("the folder cannot be written to")
            << "read-only" << Markdown::Exported::Failure::image << "photo.png";
        QTest::newRow("a folder has the image's name")
            << "image" << Markdown::Exported::Failure::image << "photo.png";
        QTest::newRow("the text cannot be written")
            << "text" << Markdown::Exported::Failure::text << "";
    }
    void exportFailureSaysWhat() {
        QFETCH(QString, obstacle);
        QFETCH(Markdown::Exported::Failure, failure);
        QFETCH(QString, what);
        // The superuser may write in spite of permission bits, so the read-only obstacle would not
        // stop anything and the row is skipped.
        if (obstacle == "read-only" && ::geteuid() == 0)
            QSKIP("folder permissions do not stop the superuser");
        QTemporaryDir chats, out;
        Conversation c = conversation("Title", "m", {});
        const AttachmentFolder stored(chats.path(), c.id);
        // The source lies in the output folder for a moment and is removed once copyIn() has
        // stored it. The export can then take the bytes only from the stored copy.
        const QString source = out.filePath("source");
        TestFiles::writeFile(source, "image bytes");
        ChatMessage m = message(ChatMessage::userRole(), "q");
        AttachmentFolder::Copied record = stored.copyIn(source, "photo.png");
        QVERIFY(record.has_value());
        record->kind = "image";
        m.attachments = {*record};
        c.messages = {m};
        QVERIFY(QFile::remove(source));

        const QString folder = out.filePath("Title files");
        const QString path = out.filePath("Title.md");
        if (obstacle == "file") {
            // A plain file with the folder's name keeps the folder from being made, so the export
            // stops before the first image.
            QFile blocker(folder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else if (obstacle == "read-only") {
            QVERIFY(QDir().mkpath(folder));
            // The folder can still be entered and listed, but no file can be made in it. It counts
            // as present, and the failure comes at the first image.
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        } else if (obstacle == "image") {
            // A folder stands where the copy should go, so the image cannot be written under its
            // planned name.
            QVERIFY(QDir().mkpath(folder + "/photo.png"));
        } else {
            QVERIFY(QDir().mkpath(path)); // a folder where the text would go
        }
        const Markdown::Exported exported = Markdown::exportTo(c, chats.path(), path);
        // Write permission is given back before the first check, because a failing check leaves
        // the function at once and the folder would stay locked.
        if (obstacle == "read-only")
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ExeOwner));
        QVERIFY(!exported.ok());
        QCOMPARE(exported.failure, failure);
        QCOMPARE(exported.what, what);
        QVERIFY(!exported.reason.isEmpty());
        // Asks for a file and not for mere existence, since in the last row a folder made by the
        // test stands at this path.
        QVERIFY(!QFileInfo(path).isFile());
        // Nothing of this export is left: a folder it made goes again, one that was there stays.
        QCOMPARE(QFileInfo::exists(folder), obstacle != "text");
        // In the rows where the test made the folder it must hold no files afterwards. The filter
        // leaves out folders, so the photo.png folder set up as an obstacle does not count.
        if (QFileInfo(folder).isDir())
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void exportLeavesOutSpeedsAndDates() {
        ChatMessage reply = message(ChatMessage::assistantRole(), "Hi");
        // Gives the reply a speed that would show up as "42" in the text.
        reply.tokensPerSecond = 42.5;
        const QString md = Markdown::markdown(conversation("T", "m", {reply}));
        QVERIFY(!md.contains("42"));
        // Title, model and message contain no digits, so a year in the text could only come from a
        // date the export had added.
        QVERIFY(!md.contains(QString::number(QDate::currentDate().year())));
    }

    void suggestedFileName_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "Trip"
                               << "Trip.md";
        // A slash cannot be part of a file name. Each one becomes a hyphen of its own, so the
        // doubled slash in the next row gives two hyphens.
        QTest::newRow("slash") << "Paris/Rome"
                               << "Paris-Rome.md";
        QTest::newRow("slashes") << "/a//b/"
                                 << "-a--b-.md";
        // An empty title leaves just the suffix. exportPlan() has a row for this name, where the
        // folder is called "files".
        QTest::newRow("empty") << ""
                               << ".md";
    }
    void suggestedFileName() {
        QFETCH(QString, title);
        QFETCH(QString, name);
        QCOMPARE(Markdown::suggestedFileName(title), name);
    }

    void writeFileWritesUtf8AndReplaces() {
        QTemporaryDir dir;
        const QString path = dir.filePath("chat.md");
        const QString text = QStringLiteral("# Caf\u00e9 \u65e5\u672c \U0001F600\n\n");
        // The first text has 23 bytes and the second 21 in UTF-8. Writing over the old content
        // without cutting it would leave two bytes at the end.
        QVERIFY(Markdown::writeFile(path, QStringLiteral("old text that is longer")).has_value());
        QVERIFY(Markdown::writeFile(path, text).has_value());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), text.toUtf8());
        // Only the target may be left. Listing hidden files as well would reveal a temporary file
        // used for the replacement.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"chat.md"});
    }

    void writeFileFailureCarriesTheReason() {
        QTemporaryDir dir;
        // The parent folder does not exist and is not made on the way. The caller gets an error
        // whose description can be shown to the user.
        const auto result = Markdown::writeFile(dir.filePath("missing/chat.md"), "x");
        QVERIFY(!result);
        QVERIFY(std::holds_alternative<SimpleError>(result.error()));
        QVERIFY(!describe(result.error()).isEmpty());

        // The target is itself a folder, another way to fail. It must also come back as an error
        // with a reason.
        const auto onFolder = Markdown::writeFile(dir.path(), "x");
        QVERIFY(!onFolder);
        QVERIFY(!describe(onFolder.error()).isEmpty());
    }

    void writeFileFailureLeavesTheOldFile() {
        // Permission bits do not hold the superuser back, so the second write would succeed.
        if (::geteuid() == 0)
            QSKIP("folder permissions do not stop the superuser");
        QTemporaryDir dir;
        const QString path = dir.filePath("chat.md");
        QVERIFY(Markdown::writeFile(path, "before").has_value());
        const auto perms = QFile::permissions(dir.path());
        // This locks the folder and not the file, which stays writable itself. The second write
        // fails only because it needs to create or rename something in the folder, and that is
        // what keeps the old content whole.
        QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const auto result = Markdown::writeFile(path, "after");
        // Restored before the checks, since they may return early and the temporary folder cannot
        // delete chat.md without write permission.
        QVERIFY(QFile::setPermissions(dir.path(), perms));
        QVERIFY(!result);
        QVERIFY(!describe(result.error()).isEmpty());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("before"));
    }

    // ---- blocks ----

    void parse_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QList<MDBlock>>("blocks");
        // The line feed between text and fence belongs to neither block, and the fence lines are
        // dropped. Line feeds inside the code stay.
        QTest::newRow("text then json code")
            << "Here:\n```json\n{\"a\": 1,\n \"b\": 2}\n```"
            << QList<MDBlock>{text("Here:"), code("json", "{\"a\": 1,\n \"b\": 2}")};
        // While a reply is still arriving its text can end like this. The open fence already gives
        // a code block, with its language and no code.
        QTest::newRow("ends in an opening fence")
            << "Look\n```python" << QList<MDBlock>{text("Look"), code("python", "")};
        // Spaces before a fence are ignored on both ends, but the code lines keep theirs, tab
        // included.
        QTest::newRow("indented fence, code keeps its indentation")
            << "  ```sql \n  select 1\n\tfrom x\n  ```"
            << QList<MDBlock>{code("sql", "  select 1\n\tfrom x")};
        // Empty input gives one empty text block and not an empty list.
        QTest::newRow("empty text") << "" << QList<MDBlock>{text("")};
        QTest::newRow("open then close") << "```\n```" << QList<MDBlock>{code("", "")};
        QTest::newRow("blank line stays in the text block")
            << "one\n\ntwo" << QList<MDBlock>{text("one\n\ntwo")};
        // Three backticks make the fence and whatever follows is the language, so the fourth one
        // ends up there. A line of four also closes the block.
        QTest::newRow("four backticks") << "````\nx\n````" << QList<MDBlock>{code("`", "x")};
        QTest::newRow("language with spaces and tabs")
            << "``` \tsql \nq\n```" << QList<MDBlock>{code("sql", "q")};
        // Any line that starts with the fence closes the block. The word after it is lost, and
        // text goes on with the next line.
        QTest::newRow("closing fence with text after it")
            << "```js\na\n``` trailing\nb" << QList<MDBlock>{code("js", "a"), text("b")};
        QTest::newRow("unclosed fence runs to the end")
            << "a\n```\nb\n\nc" << QList<MDBlock>{text("a"), code("", "b\n\nc")};
        // Lines are split at line feeds alone. A carriage return before one stays at the end of
        // its line, even in the language name.
        QTest::newRow("carriage returns stay in their lines")
            << "a\r\n```js\r\nx\r\n```" << QList<MDBlock>{text("a\r"), code("js\r", "x\r")};
        QTest::newRow("code between texts")
            << "a\n```\n```\nb" << QList<MDBlock>{text("a"), code("", ""), text("b")};
        // A line feed at the very end stays in a text block. After a table it is dropped, as a
        // later row shows.
        QTest::newRow("trailing line feed") << "a\n" << QList<MDBlock>{text("a\n")};
        QTest::newRow("tab before the fence")
            << "\t```c\nint x;" << QList<MDBlock>{code("c", "int x;")};
        QTest::newRow("backticks inside a line are text")
            << "use ``` here\n``x``" << QList<MDBlock>{text("use ``` here\n``x``")};
        // The lines between the fences are an empty one and one of two spaces. Joined with a line
        // feed they give "\n  ".
        QTest::newRow("blank lines kept inside code")
            << "```\n\n  \n```" << QList<MDBlock>{code("", "\n  ")};
        QTest::newRow("two code blocks")
            << "```a\n1\n```\n```b\n2\n```" << QList<MDBlock>{code("a", "1"), code("b", "2")};
        QTest::newRow("only a line feed") << "\n" << QList<MDBlock>{text("\n")};
        // A table needs a header line and right below it a delimiter line with the same number of
        // cells. The lines around it form text blocks of their own.
        QTest::newRow("table between texts")
            << "Intro\n| a | b |\n|---|:-:|\n| 1 | 2 |\nafter"
            << QList<MDBlock>{text("Intro"), table("| a | b |\n|---|:-:|\n| 1 | 2 |"),
                              text("after")};
        QTest::newRow("a header alone stays text")
            << "x\n| a | b |" << QList<MDBlock>{text("x\n| a | b |")};
        // The header has two cells and the delimiter one, so both lines stay ordinary text.
        QTest::newRow("a delimiter of another width stays text")
            << "| a | b |\n|---|" << QList<MDBlock>{text("| a | b |\n|---|")};
        // The widths would agree at one cell each, but without a pipe this is a rule under a line
        // and no table.
        QTest::newRow("a rule without pipes stays text")
            << "a\n---" << QList<MDBlock>{text("a\n---")};
        QTest::newRow("table without outer pipes")
            << "a | b\n--- | ---\n1 | 2" << QList<MDBlock>{table("a | b\n--- | ---\n1 | 2")};
        // Blank lines after a table are dropped, while those inside a text block are kept. The
        // next block starts at its first line with content.
        QTest::newRow("blank lines end a table and belong to no block")
            << "|a|\n|-|\n\n\nnext" << QList<MDBlock>{table("|a|\n|-|"), text("next")};
        QTest::newRow("a line without a pipe ends a table")
            << "|a|\n|-|\n|1|\nplain" << QList<MDBlock>{table("|a|\n|-|\n|1|"), text("plain")};
        QTest::newRow("a fence ends a table")
            << "|a|\n|-|\n```\nc\n```" << QList<MDBlock>{table("|a|\n|-|"), code("", "c")};
        QTest::newRow("a table ending the text, then its line feed")
            << "|a|\n|-|\n|1|\n"
            << QList<MDBlock>{table("|a|\n|-|\n|1|")};
        // The second line has no marker but continues the quoted paragraph, so it stays in the
        // block. The blank line ends it.
        QTest::newRow("quote with a lazy line")
            << "> one\ntwo\n\nafter" << QList<MDBlock>{quote("> one\ntwo"), text("after")};
        // A line with only the marker counts as part of the quote and holds its two halves
        // together.
        QTest::newRow("a quote interrupts text")
            << "text\n> q\n>\n> r" << QList<MDBlock>{text("text"), quote("> q\n>\n> r")};
        // Only paragraph text can go on without a marker. A line that starts a list ends the
        // quote.
        QTest::newRow("nested quote and a list after it")
            << ">> deep\n> - item\n- outside"
            << QList<MDBlock>{quote(">> deep\n> - item"), text("- outside")};
        QTest::newRow("quote holding code")
            << "> ```js\n> x\n> ```\nafter"
            << QList<MDBlock>{quote("> ```js\n> x\n> ```"), text("after")};
        // Inside open code a line without a marker is no continuation. It ends the quote, and the
        // fence in it stays unclosed.
        QTest::newRow("no lazy line inside a quote's code")
            << "> ```\nx" << QList<MDBlock>{quote("> ```"), text("x")};
        QTest::newRow("a heading ends a quote")
            << "> a\n# H" << QList<MDBlock>{quote("> a"), text("# H")};
        // The quote is cut out whole before its inside is looked at, so the table does not become
        // a block of its own on this level.
        QTest::newRow("a table inside a quote stays in it")
            << "> |a|\n> |-|" << QList<MDBlock>{quote("> |a|\n> |-|")};
        QTest::newRow("a fence inside text after a quote")
            << "> q\n```\nc" << QList<MDBlock>{quote("> q"), code("", "c")};
    }
    void parse() {
        QFETCH(QString, input);
        QFETCH(QList<MDBlock>, blocks);
        const QList<MDBlock> got = MarkdownBlocks::parse(input);
        // Prints the blocks found, one per line, before the comparison fails, so the output of a
        // failing row shows where the split went wrong.
        if (got != blocks) {
            for (const MDBlock &b : got)
                qWarning() << int(b.kind) << b.language << b.text << b.code;
        }
        QCOMPARE(got, blocks);
    }

    void parseTable_data() {
        QTest::addColumn<QString>("block");
        QTest::addColumn<MDTable>("table");
        using A = MDTable::Align;
        // The short row is filled up with empty cells to the three columns of the header. The
        // escaped pipe loses its backslash and does not split the cell, and inline code stays as
        // markup for the later inline step.
        QTest::newRow("alignment, escaped pipe and inline code")
            << "| a | b \\| c | `d` |\n|:--|--:|:-:|\n| 1 |"
            << MDTable{{A::left, A::right, A::center}, {"a", "b | c", "`d`"}, {{"1", "", ""}}};
        // The third cell of "1|2|3" has no column and is dropped. Spaces around a cell are
        // trimmed, also where no outer pipes are written.
        QTest::newRow("without outer pipes, extra cells dropped")
            << "a|b\n-|-\n1|2|3\n **x** | y "
            << MDTable{{A::none, A::none}, {"a", "b"}, {{"1", "2"}, {"**x**", "y"}}};
        // The header has no text at all, yet it comes out with two empty cells, the width that the
        // delimiter line sets.
        QTest::newRow("empty cells")
            << "||\n|-|-|\n| |x|" << MDTable{{A::none, A::none}, {"", ""}, {{"", "x"}}};
    }
    void parseTable() {
        QFETCH(QString, block);
        QFETCH(MDTable, table);
        const MDTable got = MarkdownBlocks::parseTable(block);
        // The three parts are compared one by one, so a failure names the part that differs.
        QCOMPARE(got.align, table.align);
        QCOMPARE(got.header, table.header);
        QCOMPARE(got.rows, table.rows);
    }

    void quoteContent_data() {
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("content");
        // One marker and at most one space after it are removed. ">  c" has two spaces, so one of
        // them stays as content.
        QTest::newRow("markers and one space removed") << "> a\n>b\n>  c"
                                                       << "a\nb\n c";
        // One call takes off one level. The inner marker stays, and a nested quote is opened by
        // handling the result again.
        QTest::newRow("nested keeps the inner marker") << ">> deep\n> > also"
                                                       << "> deep\n> also";
        // A lazy line has no marker to lose and passes unchanged. The bare marker becomes an empty
        // line, so the result ends in a line feed.
        QTest::newRow("lazy and empty lines") << "> a\nlazy\n>"
                                              << "a\nlazy\n";
        QTest::newRow("indented marker") << "   > x"
                                         << "x";
    }
    void quoteContent() {
        QFETCH(QString, block);
        QFETCH(QString, content);
        QCOMPARE(MarkdownBlocks::quoteContent(block), content);
    }

    // ---- lines ----

    void classifyLine_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<MDLine::Kind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("indent");
        using K = MDLine::Kind;
        QTest::newRow("empty") << "" << K::blank << "" << 0;
        QTest::newRow("spaces and tabs") << "  \t " << K::blank << "" << 0;
        QTest::newRow("h3") << "### Third" << K::heading3 << "Third" << 0;
        QTest::newRow("h2") << "## Second" << K::heading2 << "Second" << 0;
        QTest::newRow("h1") << "# First" << K::heading1 << "First" << 0;
        // The three leading spaces would count as 12 points on a plain line, but a heading is
        // always set at 0.
        QTest::newRow("indented heading ignores indent")
            << "   ## Two" << K::heading2 << "Two" << 0;
        // One to three hashes with a space after them make a heading. With a fourth the line is
        // plain and keeps its signs.
        QTest::newRow("four hashes are plain") << "#### word" << K::plain << "#### word" << 0;
        QTest::newRow("hash without space") << "#tag" << K::plain << "#tag" << 0;
        // Each leading space counts 4 points and a bullet adds 6, so two spaces and a bullet give
        // 2 * 4 + 6 = 14. The star bullet in the next row has no indent and gets 6.
        QTest::newRow("bullet indented by two") << "  - item" << K::bullet << "item" << 14;
        QTest::newRow("star bullet") << "* item" << K::bullet << "item" << 6;
        QTest::newRow("plus bullet") << "+ *em*" << K::bullet << "*em*" << 6;
        QTest::newRow("dash without space") << "-item" << K::plain << "-item" << 0;
        // Trimming takes the space away first, so a dash with nothing after it is no bullet.
        QTest::newRow("lone dash") << "- " << K::plain << "-" << 0;
        // Numbered items are not a kind of their own. The line stays plain and keeps its number as
        // written.
        QTest::newRow("numbered item") << "1. first" << K::plain << "1. first" << 0;
        QTest::newRow("quote") << "> said" << K::plain << "> said" << 0;
        // Four spaces give 16 points, without the 6 that a bullet adds. The spaces leave the text,
        // as the indent now stands for them.
        QTest::newRow("indented plain") << "    code-like" << K::plain << "code-like" << 16;
        // Tabs are removed like spaces but add no points, so this line sits at the margin. The tab
        // bullet below has just its 6.
        QTest::newRow("tabs do not count") << "\t\titem" << K::plain << "item" << 0;
        QTest::newRow("tab bullet") << "\t- item" << K::bullet << "item" << 6;
        QTest::newRow("trailing spaces trimmed") << "text  " << K::plain << "text" << 0;
    }
    void classifyLine() {
        QFETCH(QString, line);
        QFETCH(MDLine::Kind, kind);
        QFETCH(QString, text);
        QFETCH(int, indent);
        const MDLine l = MarkdownBlocks::classifyLine(line);
        QCOMPARE(l.kind, kind);
        QCOMPARE(l.text, text);
        QCOMPARE(l.indentPoints, indent);
    }

    // ---- inline ----

    void inlineMarkdown_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("html");
        // The html column is only the inner part. The test puts the pre-wrap span around it with
        // rich().
        QTest::newRow("plain") << "plain words"
                               << "plain words";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("emphasis star") << "an *em* word"
                                       << "an <i>em</i> word";
        QTest::newRow("emphasis underscore") << "_em_"
                                             << "<i>em</i>";
        QTest::newRow("strong") << "**strong**"
                                << "<b>strong</b>";
        QTest::newRow("strong underscore") << "__strong__"
                                           << "<b>strong</b>";
        // With three signs on each side the strong part is nested inside the emphasis.
        QTest::newRow("both") << "***both***"
                              << "<i><b>both</b></i>";
        QTest::newRow("nested") << "**a *b* c**"
                                << "<b>a <i>b</i> c</b>";
        QTest::newRow("strong inside emphasis") << "*foo**bar**baz*"
                                                << "<i>foo<b>bar</b>baz</i>";
        // Two stars open and one closes, so one pair is made and the star left over stays as text
        // in front.
        QTest::newRow("left-over star") << "**foo*"
                                        << "*<i>foo</i>";
        QTest::newRow("intraword star") << "foo*bar*"
                                        << "foo<i>bar</i>";
        // An underscore between letters opens nothing, so names in code style stay whole. A star
        // in the same place does, as the row before shows.
        QTest::newRow("intraword underscore") << "snake_case_name"
                                              << "snake_case_name";
        // A star with spaces on both sides can neither open nor close, which keeps a
        // multiplication as written.
        QTest::newRow("spaced stars") << "2 * 3 * 4"
                                      << "2 * 3 * 4";
        QTest::newRow("unclosed") << "*unclosed"
                                  << "*unclosed";
        QTest::newRow("code span") << "run `ls -l` now"
                                   << "run <code>ls -l</code> now";
        // Inside a code span the stars stay plain text, but the angle brackets are still escaped
        // for HTML.
        QTest::newRow("code span keeps markup") << "`*a* <b>`"
                                                << "<code>*a* &lt;b&gt;</code>";
        // Two backticks let the span contain a single one. One space on each side, needed to keep
        // them apart, is taken off.
        QTest::newRow("double backtick span") << "`` a`b ``"
                                              << "<code>a`b</code>";
        QTest::newRow("unclosed backtick") << "`open"
                                           << "`open";
        QTest::newRow("strikethrough") << "~~gone~~"
                                       << "<s>gone</s>";
        QTest::newRow("single tilde strike") << "~gone~"
                                             << "<s>gone</s>";
        // One or two tildes strike text out. A run of three has no meaning inside a line and
        // stays.
        QTest::newRow("three tildes stay") << "~~~x~~~"
                                           << "~~~x~~~";
        QTest::newRow("link") << "see [the docs](https://ollama.com/docs)"
                              << "see <a href=\"https://ollama.com/docs\">the docs</a>";
        QTest::newRow("link with title and angle destination")
            << "[a](<u v> \"T\")"
            << "<a href=\"u v\" title=\"T\">a</a>";
        // Balanced parentheses belong to the destination. Stopping at the first closing one would
        // cut the link short.
        QTest::newRow("link with parentheses") << "[w](https://e.org/a_(b))"
                                               << "<a href=\"https://e.org/a_(b)\">w</a>";
        QTest::newRow("emphasis inside a link") << "[*a*](x)"
                                                << "<a href=\"x\"><i>a</i></a>";
        // The link is bound before emphasis is paired. A star inside it cannot close one outside,
        // so both stay as text.
        QTest::newRow("emphasis cannot cross a link") << "*[a*](x)"
                                                      << "*<a href=\"x\">a*</a>";
        QTest::newRow("two links") << "[a](1) and [b](2)"
                                   << "<a href=\"1\">a</a> and <a href=\"2\">b</a>";
        QTest::newRow("brackets without target") << "[not a link]"
                                                 << "[not a link]";
        // No picture is loaded for an image. Its alternative text becomes a link to the source.
        QTest::newRow("image shown as a link") << "![alt](pic.png)"
                                               << "<a href=\"pic.png\">alt</a>";
        // The ampersand is escaped in the attribute and in the visible text, or the HTML would
        // read it as the start of an entity.
        QTest::newRow("angle autolink") << "<https://x.org/?a=1&b=2>"
                                        << "<a href=\"https://x.org/?a=1&amp;b=2\">"
                                           "https://x.org/?a=1&amp;b=2</a>";
        QTest::newRow("mail autolink") << "<me@example.com>"
                                       << "<a href=\"mailto:me@example.com\">me@example.com</a>";
        // The full stop ends the sentence and stays outside the link, and the underscore in the
        // address does not start emphasis.
        QTest::newRow("bare url") << "see https://x.org/a_b."
                                  << "see <a href=\"https://x.org/a_b\">"
                                     "https://x.org/a_b</a>.";
        // The target gets a scheme so that it can be opened, while the text stays as typed. The
        // closing parenthesis is not taken into the link.
        QTest::newRow("bare www") << "(www.example.com)"
                                  << "(<a href=\"http://www.example.com\">"
                                     "www.example.com</a>)";
        // Tags in a message are shown and not obeyed, so a message cannot bring its own formatting
        // into the rich text.
        QTest::newRow("raw html shown as text") << "<b>raw</b> & \"q\""
                                                << "&lt;b&gt;raw&lt;/b&gt; &amp; &quot;q&quot;";
        // A backslash is removed only before a punctuation sign. Before a letter it is ordinary
        // text and stays.
        QTest::newRow("backslash escapes") << "\\*not\\* \\_x\\_ \\a"
                                           << "*not* _x_ \\a";
        QTest::newRow("white space kept") << "  two  spaces  "
                                          << "  two  spaces  ";
        // Signs that matter at the start of a line mean nothing here. Headings and quotes have
        // been sorted out by the line and block steps before.
        QTest::newRow("no headings") << "# heading"
                                     << "# heading";
        QTest::newRow("no lists") << "1. item"
                                  << "1. item";
        QTest::newRow("no quotes") << "> quote"
                                   << "&gt; quote";
        QTest::newRow("unicode") << "caf\u00e9 *\u65e5\u672c*"
                                 << "caf\u00e9 <i>\u65e5\u672c</i>";
    }
    void inlineMarkdown() {
        QFETCH(QString, input);
        QFETCH(QString, html);
        QCOMPARE(MarkdownBlocks::inlineMarkdown(input), rich(html));
    }

    // Feeds the result to Qt's own rich text reader. The two spaces after "a" survive only because
    // of the pre-wrap style, and the markup has to be gone from the plain text.
    void inlineMarkdownRendersInQtRichText() {
        QTextDocument doc;
        doc.setHtml(MarkdownBlocks::inlineMarkdown(u"a  *b* `c` [d](https://e.org)"));
        QCOMPARE(doc.toPlainText(), QStringLiteral("a  b c d"));
    }

    // The variant without Markdown: stars stay as typed, only the HTML signs are escaped, and the
    // space at the end is kept by the same span.
    void plainRichTextEscapes() {
        QCOMPARE(MarkdownBlocks::plainRichText(u"*a* <b> & "),
                 rich(QStringLiteral("*a* &lt;b&gt; &amp; ")));
    }

    // Repeats 11 characters with four kinds of opening signs 3000 times, 33,000 in all. Code that
    // searched the rest of the line again for each sign would take very long. No time is measured,
    // so a hang shows as a test that does not end.
    void longPathologicalLinesFinish() {
        QString s;
        for (int i = 0; i < 3000; ++i)
            s += QStringLiteral("*a _b [c ` ");
        const QString html = MarkdownBlocks::inlineMarkdown(s);
        // Nothing may be lost on the way: the result holds the text plus at least the span around
        // it, so it has to be longer than the input.
        QVERIFY(html.size() > s.size());
    }
};

VANTREL_TEST_MAIN(TestMarkdown)
#include "tst_markdown.moc"
