/*
 * Parses the Qt Linguist catalogues and reports their mistakes as one joined list, so a single run
 * shows everything that needs correcting. A catalogue goes through read into a list of messages,
 * which check then judges one by one. One test does this with the catalogue as it stands; the
 * other lets lupdate refresh a temporary copy from the sources, judges that, and compares the
 * number of messages. The helpers are static and share no state, and the paths come from macros
 * set by the build.
 */
#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

// The catalogues: complete, nothing left over, every placeholder kept, the right number of
// plural forms, and in step with the texts in the code.
class TestTranslations : public QObject {
    Q_OBJECT

    struct Message {
        QString context;
        QString source;
        // True for a text with plural forms; forms then has an entry for each of them, otherwise a
        // single one.
        bool numerus = false;
        QString type; // the translation's type attribute: unfinished, obsolete, vanished
        QStringList forms;
    };

    // Sets error only on failure, so the caller must pass in an empty string. After a parse error
    // the messages read up to that point are still returned.
    static QList<Message> read(const QString &path, QString *error) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = path + QStringLiteral(" cannot be read");
            return {};
        }
        QList<Message> list;
        QXmlStreamReader xml(&file);
        QString context;
        // Filled across several turns of the loop: message resets it, source adds the text, and
        // translation completes it and appends it to the list.
        Message m;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            const auto name = xml.name();
            if (name == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (name == QLatin1String("message")) {
                // Starting from a fresh value keeps the forms of the previous message out of this
                // one.
                m = Message{
                    context, {}, xml.attributes().value("numerus") == QLatin1String("yes"), {}, {}};
            } else if (name == QLatin1String("source")) {
                m.source = xml.readElementText();
            } else if (name == QLatin1String("translation")) {
                // The attributes belong to the current element, so they are read before the reader
                // moves on to the text.
                m.type = xml.attributes().value("type").toString();
                if (m.numerus) {
                    // Steps through the child elements and ends at the closing translation tag.
                    while (xml.readNextStartElement())
                        m.forms << xml.readElementText();
                } else {
                    m.forms << xml.readElementText();
                }
                list << m;
            }
        }
        if (xml.hasError())
            *error = path + QStringLiteral(": ") + xml.errorString();
        return list;
    }

    // Collects markers such as %1, %L1 and %n. "%2 of %1, %2" gives {%1, %2}: sorted and without
    // repeats, so a translation may reorder or repeat them but not lose or add one.
    static QStringList placeholders(const QString &text) {
        static const QRegularExpression marks(QStringLiteral("%L?(?:[1-9]|n)"));
        QStringList found;
        for (const auto &m : marks.globalMatch(text))
            found << m.captured();
        found.removeDuplicates();
        found.sort();
        return found;
    }

    static QString tsPath(const QString &language) {
        return QStringLiteral(VANTREL_TS_DIR "/vantrel_%1.ts").arg(language);
    }

    static void check(const QList<Message> &list, int forms, bool pluralOnly) {
        QStringList problems;
        for (const Message &m : list) {
            const QString where =
                m.context + QStringLiteral(" “") + m.source + QStringLiteral("”: ");
            // A finished translation has no type attribute, so whatever stands there is a problem.
            if (!m.type.isEmpty())
                problems << where + m.type;
            if (pluralOnly && !m.numerus)
                problems << where + QStringLiteral("not a plural text");
            if (m.numerus && m.forms.size() != forms)
                problems
                    << where +
                           QStringLiteral("%1 plural forms, not %2").arg(m.forms.size()).arg(forms);
            // Plural forms are held to this one by one: for a source with %n, a singular written
            // as "One file" is reported because its set is empty.
            for (const QString &form : m.forms) {
                if (form.trimmed().isEmpty())
                    problems << where + QStringLiteral("empty");
                else if (placeholders(form) != placeholders(m.source))
                    problems << where + QStringLiteral("“") + form +
                                    QStringLiteral("” does not keep the placeholders");
            }
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

private slots:
    void catalogue_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("forms");
        QTest::addColumn<bool>("pluralOnly");
        QTest::newRow("German") << "de" << 2 << false;
        QTest::newRow("Spanish") << "es" << 2 << false;
        QTest::newRow("English plurals") << "en" << 2 << true;
    }

    // As written: nothing unfinished, obsolete or vanished; placeholders and forms right.
    void catalogue() {
        QFETCH(QString, language);
        QFETCH(int, forms);
        QFETCH(bool, pluralOnly);
        QString error;
        const QList<Message> list = read(tsPath(language), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // An empty list would pass check, which would find nothing to complain about.
        QVERIFY(!list.isEmpty());
        check(list, forms, pluralOnly);
    }

    // Read again from the code by lupdate, as `ninja update_translations` does: a text added
    // to the code and not translated shows as unfinished, one taken away is dropped.
    void inStepWithTheCode() {
        QFETCH(QString, language);
        QFETCH(int, forms);
        QFETCH(bool, pluralOnly);
        // lupdate rewrites the file it is given, so it works on a copy that is deleted with the
        // folder.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString copy = dir.filePath(QStringLiteral("vantrel_%1.ts").arg(language));
        QVERIFY(QFile::copy(tsPath(language), copy));
        // QFile::copy carries the permissions over, and a copy of a read-only catalogue could not
        // be written.
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QStringList args{QStringLiteral("-no-obsolete"), QStringLiteral("-locations"),
                         QStringLiteral("none"), QStringLiteral("-silent")};
        if (pluralOnly)
            args << QStringLiteral("-pluralonly");
        args << QStringLiteral("-I") << QStringLiteral(VANTREL_SRC_DIR)
             << QStringLiteral(VANTREL_SRC_DIR) << QStringLiteral("-ts") << copy;
        QProcess lupdate;
        lupdate.start(QStringLiteral(VANTREL_LUPDATE), args);
        // Also false when lupdate could not be started at all.
        QVERIFY(lupdate.waitForFinished(120000));
        QCOMPARE(lupdate.exitCode(), 0);
        QString error;
        const QList<Message> before = read(tsPath(language), &error);
        const QList<Message> after = read(copy, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        check(after, forms, pluralOnly);
        // With -no-obsolete a text gone from the code leaves no entry for check to see; it shows
        // only as a smaller count.
        QCOMPARE(after.size(), before.size());
    }
    // Both tests run over the same languages.
    void inStepWithTheCode_data() { catalogue_data(); }
};

// Needs no display: a core application is enough for files and processes.
QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
