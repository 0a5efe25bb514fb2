/*
 * Checks per-model chat settings at three depths: the controls of the settings sheet, the
 * conversion of settings to and from JSON, and the store that ties the map of settings to the
 * saved preferences. The store tests build an AppState and read the saved bytes separately through
 * Prefs::shared(), so what is in memory and what is on record can be compared. The store loads
 * those bytes while the AppState is constructed, so a test that plants bytes has to do it before
 * calling makeState(). Two failure rules run through the cases: one bad entry voids the whole map
 * on reading, and a map that can't be encoded leaves the stored bytes as they were.
 */
#include "TestEnv.h"

#include "app/AppState.h"
#include "conversations/views/ModelSettingsView.h"
#include "core/ModelSettings.h"
#include "core/Prefs.h"

#include <QAccessible>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>

#include <cmath>
#include <limits>

namespace {

// Goes past the store to the preferences, so a test sees what the next start would load and not
// what the store holds in memory.
QByteArray storedBytes() {
    return Prefs::shared().modelSettings();
}

// Missing or damaged bytes parse to a null document, whose object() is empty: lookups then give
// undefined values and the comparison fails instead of crashing.
QJsonObject storedObject() {
    return QJsonDocument::fromJson(storedBytes()).object();
}

// Each call constructs a new store from the bytes now in the profile, so a second call in one test
// stands for a restart of the app.
std::unique_ptr<AppState> makeState() {
    // No engine and no launch task: only the settings matter here.
    return std::make_unique<AppState>(AppState::Timing{}, false);
}
} // namespace

class TestModelSettings : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { EngineManager::setWellKnownLocationsForTesting(QStringList{}); }
    // Qt Test calls this before every test function and again before every data row, so nothing
    // saved by one case reaches the next.
    void init() { TestEnv::resetProfile(); }

    // A screen reader names each control by its label, not by the value it shows.
    void controlsAreNamedByTheirLabels_data() {
        // The label column is the caption's visible text; the control column is the object name
        // that findChild() looks up.
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("control");
        QTest::newRow("context") << "Context length"
                                 << "contextChoice";
        QTest::newRow("keep loaded") << "Keep loaded"
                                     << "keepAliveChoice";
        QTest::newRow("temperature") << "Temperature"
                                     << "temperature";
        QTest::newRow("top p") << "Top P"
                               << "topP";
    }
    void controlsAreNamedByTheirLabels() {
        QFETCH(QString, label);
        QFETCH(QString, control);
        const auto state = makeState();
        // The sheet is given the store inside state, so state is declared first and therefore
        // destroyed last.
        ModelSettingsView sheet(state->modelSettings(), QStringLiteral("qwen3:4b"));
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QWidget *widget = sheet.findChild<QWidget *>(control);
        QVERIFY(widget);
        QLabel *caption = nullptr;
        for (QLabel *l : sheet.findChildren<QLabel *>())
            if (l->text() == label)
                caption = l;
        QVERIFY(caption);
        // The buddy and the accessible name are separate properties: setting one doesn't prove the
        // other, so both are compared.
        QCOMPARE(caption->buddy(), widget);
        QCOMPARE(widget->accessibleName(), label);
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
        QVERIFY(face);
        // Asks through the accessibility interface, the way a screen reader does, and not through
        // the widget's own property.
        QCOMPARE(face->text(QAccessible::Name), label);
        bool labelled = false;
        // relations() returns pairs of an interface and its relation; one of them has to be the
        // very caption found above, not just a label with the same text.
        for (const auto &[other, relation] : face->relations(QAccessible::Label))
            labelled = labelled || other->object() == caption;
        QVERIFY(labelled);
        if (auto *box = qobject_cast<QComboBox *>(widget)) {
            // Still named so once another value is chosen; the value is its own text.
            box->setCurrentIndex(box->count() - 1);
            QCOMPARE(face->text(QAccessible::Name), label);
            QCOMPARE(face->text(QAccessible::Value), box->currentText());
        }
    }

    // settingsFor() gives these same values for a model without an entry, so changing a default
    // changes each model the user has not configured.
    void defaults() {
        const ModelSettings s;
        QCOMPARE(s.systemPrompt, QString());
        QCOMPARE(s.temperature, 0.8);
        QCOMPARE(s.topP, 0.9);
        QCOMPARE(s.numCtx, 4096);
        QCOMPARE(s.keepAliveMinutes, 5);
    }

    // Positive minutes become text with an "m" suffix and are never turned into hours: 120 gives
    // "120m". Zero and minus one have special meanings and go out as bare integers.
    void keepAlive_data() {
        QTest::addColumn<qint64>("minutes");
        QTest::addColumn<QJsonValue>("wire");
        QTest::newRow("5 minutes") << qint64(5) << QJsonValue("5m");
        QTest::newRow("30 minutes") << qint64(30) << QJsonValue("30m");
        QTest::newRow("2 hours") << qint64(120) << QJsonValue("120m");
        QTest::newRow("one minute") << qint64(1) << QJsonValue("1m");
        QTest::newRow("unload") << qint64(0) << QJsonValue(qint64(0));
        QTest::newRow("until stopped") << qint64(-1) << QJsonValue(qint64(-1));
    }
    void keepAlive() {
        QFETCH(qint64, minutes);
        QFETCH(QJsonValue, wire);
        ModelSettings s;
        s.keepAliveMinutes = minutes;
        const QJsonValue v = s.keepAliveValue();
        // The number 0 and the text "0" are different JSON types, so the type is part of the
        // expected result.
        QCOMPARE(v.type(), wire.type());
        QCOMPARE(v, wire);
        // On the wire the integers stay integers, the strings strings.
        const QByteArray text =
            QJsonDocument(QJsonObject{{"keep_alive", v}}).toJson(QJsonDocument::Compact);
        QCOMPARE(text,
                 QJsonDocument(QJsonObject{{"keep_alive", wire}}).toJson(QJsonDocument::Compact));
        // An integer written as a floating-point number, such as -1.0, would bring in a dot; none
        // of the expected texts has one.
        QVERIFY(!text.contains('.'));
    }

    void encodeIsCompactAndReadsBack() {
        ModelSettingsMap map;
        // The braces fill the fields in this order: system prompt, temperature, top P, context
        // length, keep-alive minutes. Every braced value below relies on it.
        map.insert("qwen3:4b", ModelSettings{"Be brief.\n", 0.5, 0.9, 4096, 30});
        map.insert("phi3.5", ModelSettings{"", 1.37, 0.25, 131072, -1});
        const auto bytes = ModelSettingsCodec::encode(map);
        QVERIFY(bytes);
        // The line break in the first prompt must come out as an escape inside its string, so a
        // raw newline byte could only come from indented output.
        QVERIFY(!bytes->contains('\n'));
        const QJsonObject o = QJsonDocument::fromJson(*bytes).object();
        QCOMPARE(o.size(), 2);
        const QJsonObject q = o.value("qwen3:4b").toObject();
        // QJsonObject::keys() returns sorted names, so the expected list is alphabetical whatever
        // order the fields were set in.
        QCOMPARE(q.keys(), (QStringList{"keepAliveMinutes", "numCtx", "systemPrompt", "temperature",
                                        "topP"}));
        QCOMPARE(q.value("systemPrompt"), QJsonValue("Be brief.\n"));
        QCOMPARE(q.value("keepAliveMinutes"), QJsonValue(30));
        // Compares for exact equality, so fractions such as 1.37 must survive the trip through
        // text without rounding.
        QCOMPARE(ModelSettingsCodec::decode(*bytes), map);
    }

    // JSON has no notation for NaN or infinity. One such number makes encode() return nothing for
    // the whole map, with no partial result.
    void encodeRefusesNonFiniteNumbers() {
        ModelSettingsMap map;
        map.insert("m", ModelSettings{"", std::numeric_limits<double>::quiet_NaN(), 0.9, 4096, 5});
        QCOMPARE(ModelSettingsCodec::encode(map), std::nullopt);
        // The temperature is made valid again first, so the second refusal can only come from the
        // infinite top P.
        map["m"].temperature = 0.8;
        map["m"].topP = std::numeric_limits<double>::infinity();
        QCOMPARE(ModelSettingsCodec::encode(map), std::nullopt);
    }

    // The fields here are not in alphabetical order, so this also shows that they are found by
    // name and not by position.
    void decodeTheStoredExample() {
        const auto map = ModelSettingsCodec::decode(
            R"({"qwen3:4b":{"systemPrompt":"","temperature":0.5,"topP":0.9,"numCtx":4096,"keepAliveMinutes":30}})");
        QVERIFY(map);
        QCOMPARE(map->size(), 1);
        QCOMPARE(map->value("qwen3:4b"), (ModelSettings{"", 0.5, 0.9, 4096, 30}));
    }

    void decodeAcceptsExtrasAndWholeNumbers() {
        // Extra members are ignored; a whole number is a fine temperature; 4096.0 is an
        // integer in JSON's sense.
        const auto map = ModelSettingsCodec::decode(
            R"({"a":{"systemPrompt":"x","temperature":1,"topP":0,"numCtx":4096.0,)"
            R"("keepAliveMinutes":-1,"pinned":true}})");
        QVERIFY(map);
        QCOMPARE(map->value("a"), (ModelSettings{"x", 1.0, 0.0, 4096, -1}));
        // An empty object is a valid map without entries. That differs from the nullopt that
        // undecodable bytes give.
        QCOMPARE(ModelSettingsCodec::decode("{}"), ModelSettingsMap{});
    }

    // The rows with a bad entry also hold a good one: a decoder that merely skipped the bad one
    // would return a map with "good" in it and fail here.
    void decodeIsAllOrNothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Has no outer braces: each row that uses it adds the opening brace and its own ending.
        const QByteArray good =
            R"("good":{"systemPrompt":"","temperature":0.8,"topP":0.9,"numCtx":4096,"keepAliveMinutes":5})";
        QTest::newRow("one entry lacks topP")
            << ("{" + good +
                R"(,"bad":{"systemPrompt":"","temperature":0.8,"numCtx":4096,"keepAliveMinutes":5}})");
        QTest::newRow("temperature as text")
            << ("{" + good +
                R"(,"bad":{"systemPrompt":"","temperature":"0.8","topP":0.9,"numCtx":4096,"keepAliveMinutes":5}})");
        QTest::newRow("numCtx with a fraction")
            << ("{" + good +
                R"(,"bad":{"systemPrompt":"","temperature":0.8,"topP":0.9,"numCtx":4096.5,"keepAliveMinutes":5}})");
        QTest::newRow("keep-alive as text")
            << ("{" + good +
                R"(,"bad":{"systemPrompt":"","temperature":0.8,"topP":0.9,"numCtx":4096,"keepAliveMinutes":"5m"}})");
        QTest::newRow("prompt null")
            << ("{" + good +
                R"(,"bad":{"systemPrompt":null,"temperature":0.8,"topP":0.9,"numCtx":4096,"keepAliveMinutes":5}})");
        QTest::newRow("entry not an object") << ("{" + good + R"(,"bad":[1,2]})");
        QTest::newRow("top level an array") << QByteArray("[{}]");
        // The first 40 bytes end right after "temperature": with no value and both braces still
        // open, so this is not JSON at all.
        QTest::newRow("damaged") << ("{" + good.left(40));
        QTest::newRow("empty") << QByteArray();
    }
    void decodeIsAllOrNothing() {
        QFETCH(QByteArray, bytes);
        QCOMPARE(ModelSettingsCodec::decode(bytes), std::nullopt);
    }

    // Looking up an unknown model gives the defaults without adding an entry. The storage check
    // comes last so that it covers both the construction and the lookup.
    void unconfiguredModelHasNoEntry() {
        auto state = makeState();
        QVERIFY(state->modelSettings().map().isEmpty());
        QCOMPARE(state->modelSettings().settingsFor("qwen3:4b"), ModelSettings{});
        QVERIFY(!Prefs::shared().isStored(Prefs::Key::modelSettings));
    }

    void everyAssignmentIsStored() {
        auto state = makeState();
        // Connected before the first assignment, so the count of one means exactly one signal for
        // one call.
        QSignalSpy changed(&state->modelSettings(), &ModelSettingsStore::changed);
        ModelSettings s;
        s.temperature = 1.37;
        state->modelSettings().setSettings(s, "qwen3:4b");
        QCOMPARE(changed.size(), 1);
        QCOMPARE(state->modelSettings().settingsFor("qwen3:4b"), s);
        // The other four fields hold their defaults in the stored entry.
        const QJsonObject entry = storedObject().value("qwen3:4b").toObject();
        QCOMPARE(entry.value("temperature").toDouble(), 1.37);
        QCOMPARE(entry.value("topP").toDouble(), 0.9);
        QCOMPARE(entry.value("numCtx"), QJsonValue(4096));
        QCOMPARE(entry.value("keepAliveMinutes"), QJsonValue(5));
        QCOMPARE(entry.value("systemPrompt"), QJsonValue(""));
        QVERIFY(!storedBytes().contains('\n'));

        // "Reset to defaults" keeps an entry holding the defaults.
        state->modelSettings().setSettings(ModelSettings{}, "qwen3:4b");
        QVERIFY(state->modelSettings().map().contains("qwen3:4b"));
        QCOMPARE(storedObject().value("qwen3:4b").toObject().value("temperature").toDouble(), 0.8);

        // Names are taken as given: another letter case or tag is another model.
        QCOMPARE(state->modelSettings().settingsFor("Qwen3:4b"), ModelSettings{});
        // s still carries the temperature 1.37 from above, so this replaces the default entry
        // stored by the reset.
        s.systemPrompt = "Only for this one";
        state->modelSettings().setSettings(s, "qwen3:4b");
        QCOMPARE(state->modelSettings().settingsFor("qwen3:8b"), ModelSettings{});
        QCOMPARE(state->modelSettings().settingsFor("qwen3:4b").systemPrompt, "Only for this one");
    }

    // The inner block destroys the first AppState before the second is built, so the values can
    // only have come through the preferences. Keep-alive values of -1 and 0 are both used, since
    // neither may be mistaken for "not set".
    void storedMapLoadsAtConstruction() {
        {
            auto state = makeState();
            state->modelSettings().setSettings(ModelSettings{"Hi", 0.5, 0.95, 8192, -1},
                                               "qwen3:4b");
            state->modelSettings().setSettings(ModelSettings{"", 0.1, 0.2, 2048, 0}, "phi3.5");
        }
        auto state = makeState();
        QCOMPARE(state->modelSettings().map().size(), 2);
        QCOMPARE(state->modelSettings().settingsFor("qwen3:4b"),
                 (ModelSettings{"Hi", 0.5, 0.95, 8192, -1}));
        QCOMPARE(state->modelSettings().settingsFor("phi3.5"),
                 (ModelSettings{"", 0.1, 0.2, 2048, 0}));
    }

    void loadedMapIsStoredAgain() {
        // Extra members are dropped as soon as the map is read.
        Prefs::shared().setModelSettings(
            QByteArray(R"({"m": {"systemPrompt":"","temperature":0.5,)"
                       R"("topP":0.9,"numCtx":4096,"keepAliveMinutes":5,)"
                       R"("extra":1}})"));
        // Constructing the state is enough: the store decodes the bytes and writes its own
        // encoding back without any call to setSettings().
        auto state = makeState();
        QCOMPARE(state->modelSettings().settingsFor("m").temperature, 0.5);
        QVERIFY(!storedBytes().contains("extra"));
        QCOMPARE(ModelSettingsCodec::decode(storedBytes()), state->modelSettings().map());
    }

    // Entry "a" is complete and "b" lacks topP, so the rule that decoding is all or nothing costs
    // "a" its settings too.
    void damagedMapIsIgnoredThenReplaced() {
        const QByteArray damaged =
            R"({"a":{"systemPrompt":"","temperature":0.3,"topP":0.9,"numCtx":4096,"keepAliveMinutes":5},)"
            R"("b":{"systemPrompt":"","temperature":0.8,"numCtx":4096,"keepAliveMinutes":5}})";
        Prefs::shared().setModelSettings(damaged);
        auto state = makeState();
        QVERIFY(state->modelSettings().map().isEmpty());
        QCOMPARE(state->modelSettings().settingsFor("a"),
                 ModelSettings{});        // the good entry is not used either
        QCOMPARE(storedBytes(), damaged); // untouched until a change

        // The first change writes out the map in memory, which holds only "c". The damaged bytes,
        // with the readable entry "a" in them, are replaced at that moment.
        ModelSettings s;
        s.numCtx = 16384;
        state->modelSettings().setSettings(s, "c");
        const QJsonObject stored = storedObject();
        QCOMPARE(stored.keys(), QStringList{"c"});
        QCOMPARE(stored.value("c").toObject().value("numCtx"), QJsonValue(16384));
    }

    void encodingFailureKeepsTheChangeInMemory() {
        auto state = makeState();
        state->modelSettings().setSettings(ModelSettings{"", 0.4, 0.9, 4096, 5}, "a");
        // Taken after "a" was stored, so equality below proves that the failed encoding neither
        // cleared nor overwrote the earlier bytes.
        const QByteArray before = storedBytes();
        ModelSettings bad;
        bad.temperature = std::numeric_limits<double>::quiet_NaN();
        state->modelSettings().setSettings(bad, "b");
        QVERIFY(state->modelSettings().map().contains("b"));
        QCOMPARE(storedBytes(), before);
    }
};

// The test class is declared in a .cpp file, so the code moc generates for it has to be included
// after it for Q_OBJECT to link.
VANTREL_TEST_MAIN(TestModelSettings)
#include "tst_modelsettings.moc"
