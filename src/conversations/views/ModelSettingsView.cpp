/*
 * A window-modal dialog that edits one model's record in the settings store and keeps no draft of
 * its own. The constructor builds the controls, fills them through display() and then connects
 * their change signals. From there an edit runs current(), which lays the controls' values over
 * the stored record, and store(), which writes the result and calls display() to bring controls
 * and number labels in line. The store's changed signal leads to display() as well. The settings
 * object is held by reference, so it must outlive the dialog.
 */
#include "conversations/views/ModelSettingsView.h"
#include "conversations/views/NamedComboBox.h"

#include "core/ModelSettingsStore.h"
#include "core/views/Style.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The "rowLabel" property marks the captions in front of controls, so the constructor can later
// tell them from the other labels and give them one width.
QLabel *rowLabel(const QString &text, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setProperty("rowLabel", true);
    return l;
}

// Uses the default locale, so 0.7 reads "0.70" or "0,70" depending on the decimal sign.
QString twoDecimals(double v) {
    return QLocale().toString(v, 'f', 2);
}

// Selects the entry holding `value`, adding one at its place when the stored value is
// none of the usual choices.
void selectValue(QComboBox *box, qint64 value, const QString &text) {
    int at = box->findData(value);
    // Walks past smaller entries to keep the rising order: 6000 stops at position 2, between 4096
    // and 8192. A negative entry also ends the walk, so the -1 choice stays last: 500 minutes
    // lands after 120 and before -1.
    if (at < 0) {
        int pos = 0;
        while (pos < box->count() && box->itemData(pos).toLongLong() < value &&
               box->itemData(pos).toLongLong() >= 0)
            ++pos;
        // The added entry is not removed later, so the user can pick another choice and still come
        // back to it.
        box->insertItem(pos, text, value);
        at = pos;
    }
    box->setCurrentIndex(at);
}

QString tokensText(qint64 n) {
    return ModelSettingsView::tr("%n token(s)", nullptr, int(n));
}

QString minutesText(qint64 m) {
    return ModelSettingsView::tr("%n minute(s)", nullptr, int(m));
}

} // namespace

void ModelSettingsView::focusContextLength() {
    context_->setFocus(Qt::OtherFocusReason);
}

const QList<qint64> &ModelSettingsView::contextChoices() {
    // Must stay in rising order, since selectValue() stops at the first entry that is not smaller.
    static const QList<qint64> list{2048, 4096, 8192, 16384, 32768, 65536, 131072};
    return list;
}

const QList<std::pair<QString, qint64>> &ModelSettingsView::keepAliveChoices() {
    // Made at each call, so the words follow the catalogue installed now.
    static QList<std::pair<QString, qint64>> list;
    // Each call overwrites the one list that earlier callers hold a reference to. Keep the minutes
    // rising with -1 at the end, as selectValue() relies on it.
    list = {
        {tr("Unload right away"), 0},          {tr("%n minute(s)", nullptr, 5), 5},
        {tr("%n minute(s)", nullptr, 30), 30}, {tr("%n hour(s)", nullptr, 2), 120},
        {tr("Until I stop the server"), -1},
    };
    return list;
}

ModelSettingsView::ModelSettingsView(ModelSettingsStore &settings, const QString &model,
                                     QWidget *parent)
    : QDialog(parent)
    , settings_(settings)
    , model_(model) {
    setObjectName(QStringLiteral("modelSettingsSheet"));
    setWindowTitle(tr("Settings for %1").arg(model));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(520);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto *title = Style::label(tr("Settings for %1").arg(model), Style::title2(), this);
    title->setObjectName(QStringLiteral("settingsTitle"));
    column->addWidget(title);
    column->addWidget(Style::label(tr("System prompt"), Style::headline(), this));

    prompt_ = new QPlainTextEdit(this);
    prompt_->setObjectName(QStringLiteral("systemPrompt"));
    prompt_->setAccessibleName(tr("System prompt"));
    prompt_->setFixedHeight(90);
    // Tab moves on to the next control instead of typing a tab into the prompt.
    prompt_->setTabChangesFocus(true);
    prompt_->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { border: 1px solid rgba(142,142,147,0.4); border-radius: 6px; }"));
    column->addWidget(prompt_);

    // Builds one caption, slider and number row and hands the two widgets back through the
    // reference parameters, which are the members. A maximum of 2.0 gives positions 0 to 2000. The
    // number label is named after the slider plus "Value".
    auto sliderRow = [&](const QString &label, const char *name, double max, QSlider *&slider,
                         QLabel *&value) {
        auto *row = new QHBoxLayout;
        QLabel *caption = rowLabel(label, this);
        row->addWidget(caption);
        slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(QString::fromLatin1(name));
        slider->setAccessibleName(label);
        caption->setBuddy(slider);
        slider->setRange(0, int(max * sliderScale));
        row->addWidget(slider, 1);
        value = new QLabel(this);
        value->setObjectName(QString::fromLatin1(name) + QStringLiteral("Value"));
        // A fixed width keeps the slider from changing length as the digits change.
        value->setFixedWidth(44);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(value);
        column->addLayout(row);
    };
    sliderRow(tr("Temperature"), "temperature", 2.0, temperature_, temperatureValue_);
    sliderRow(tr("Top P"), "topP", 1.0, topP_, topPValue_);

    auto *contextRow = new QHBoxLayout;
    QLabel *contextLabel = rowLabel(tr("Context length"), this);
    contextRow->addWidget(contextLabel);
    context_ = new NamedComboBox(this);
    context_->setObjectName(QStringLiteral("contextChoice"));
    context_->setAccessibleName(contextLabel->text());
    contextLabel->setBuddy(context_);
    context_->setFixedWidth(160);
    for (qint64 n : contextChoices())
        context_->addItem(tokensText(n), n);
    contextRow->addWidget(context_);
    contextRow->addStretch(1);
    column->addLayout(contextRow);

    auto *help = Style::label(tr("A bigger context lets the model remember more of "
                                 "the chat but uses more memory and is slower."),
                              Style::caption(), this);
    Style::secondary(help);
    column->addWidget(help);

    auto *keepRow = new QHBoxLayout;
    QLabel *keepLabel = rowLabel(tr("Keep loaded"), this);
    keepRow->addWidget(keepLabel);
    keepAlive_ = new NamedComboBox(this);
    keepAlive_->setObjectName(QStringLiteral("keepAliveChoice"));
    keepAlive_->setAccessibleName(keepLabel->text());
    keepLabel->setBuddy(keepAlive_);
    keepAlive_->setFixedWidth(200);
    for (const auto &[text, minutes] : keepAliveChoices())
        keepAlive_->addItem(text, minutes);
    keepRow->addWidget(keepAlive_);
    keepRow->addStretch(1);
    column->addLayout(keepRow);

    auto *buttons = new QHBoxLayout;
    auto *reset = new QPushButton(tr("Reset to defaults"), this);
    reset->setObjectName(QStringLiteral("resetSettingsButton"));
    reset->setAccessibleName(reset->text());
    // Push buttons in a dialog are auto-default; without this, Reset would take Enter from Done
    // while it has the focus.
    reset->setAutoDefault(false);
    buttons->addWidget(reset);
    buttons->addStretch(1);
    auto *done = new QPushButton(tr("Done"), this);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setAccessibleName(done->text());
    done->setDefault(true);
    buttons->addWidget(done);
    column->addLayout(buttons);
    // The row labels share the widest one's width (longer in some languages), so the
    // controls line up.
    int labelWidth = 110;
    // This finds the title, help and number labels too, so the property picks out the captions.
    // Two passes are needed because the widest is known only after measuring them all: hints of
    // 90, 105 and 140 give 140 to each, while 110 is the least.
    const QList<QLabel *> labels = findChildren<QLabel *>();
    for (const QLabel *l : labels)
        if (l->property("rowLabel").toBool())
            labelWidth = qMax(labelWidth, l->sizeHint().width());
    for (QLabel *l : labels)
        if (l->property("rowLabel").toBool())
            l->setFixedWidth(labelWidth);

    display(settings_.settingsFor(model_));

    connect(prompt_, &QPlainTextEdit::textChanged, this, [this] { store(current()); });
    connect(temperature_, &QSlider::valueChanged, this, [this] { store(current()); });
    connect(topP_, &QSlider::valueChanged, this, [this] { store(current()); });
    connect(context_, &QComboBox::currentIndexChanged, this, [this] { store(current()); });
    connect(keepAlive_, &QComboBox::currentIndexChanged, this, [this] { store(current()); });
    // store() ends in display(), so the defaults also appear in the controls.
    connect(reset, &QPushButton::clicked, this, [this] { store(ModelSettings{}); });
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(&settings_, &ModelSettingsStore::changed, this,
            [this] { display(settings_.settingsFor(model_)); });
}

ModelSettings ModelSettingsView::current() const {
    // Start from the stored record so a slider that was not moved keeps its exact value.
    ModelSettings s = settings_.settingsFor(model_);
    s.systemPrompt = prompt_->toPlainText();
    const int t = temperature_->value(), p = topP_->value();
    // Compares positions, not values: a stored 0.12345 sits at position 123 and stays 0.12345
    // while the slider is there; moved to 124 it becomes 0.124.
    if (t != int(std::lround(s.temperature * sliderScale)))
        s.temperature = double(t) / sliderScale;
    if (p != int(std::lround(s.topP * sliderScale)))
        s.topP = double(p) / sliderScale;
    // The number is kept as the entry's data, so nothing is parsed from the translated text.
    s.numCtx = context_->currentData().toLongLong();
    s.keepAliveMinutes = keepAlive_->currentData().toLongLong();
    return s;
}

void ModelSettingsView::store(const ModelSettings &settings) {
    settings_.setSettings(settings, model_);
    display(settings);
}

void ModelSettingsView::display(const ModelSettings &s) {
    // Without the blockers the first control set would call store(current()) while the others
    // still show old values. On a reset, changing the prompt would then write the old slider
    // positions back over the defaults.
    const QSignalBlocker b1(prompt_), b2(temperature_), b3(topP_), b4(context_), b5(keepAlive_);
    // Only when it differs, so typing keeps its cursor.
    if (prompt_->toPlainText() != s.systemPrompt)
        prompt_->setPlainText(s.systemPrompt);
    // Rounded, not cut off, so a product a hair under 700 still gives position 700.
    temperature_->setValue(int(std::lround(s.temperature * sliderScale)));
    temperatureValue_->setText(twoDecimals(s.temperature));
    topP_->setValue(int(std::lround(s.topP * sliderScale)));
    topPValue_->setText(twoDecimals(s.topP));
    selectValue(context_, s.numCtx, tokensText(s.numCtx));
    // The text is used only if an entry must be added, such as 45 minutes between 30 and 120.
    selectValue(keepAlive_, s.keepAliveMinutes, minutesText(s.keepAliveMinutes));
}
