/*
 * Holds a fixed list of models, judges how well a size fits a given amount of memory, and picks
 * suggestions from the list. Both picks depend on the list running from smallest to largest. Name
 * lookups go through one normal form, which the download queue also uses as its item key. The list
 * and the lookup table are built once, on first use, so the references and pointers handed out
 * stay valid while the program runs.
 */
#include "library/ModelCatalog.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>

namespace ModelCatalog {

// Keep entries in rising size order: bestPick and visionPick walk from the back to find the
// largest fit. The texts are stored untranslated, and shown() looks them up.
const QList<CatalogModel> &models() {
    static const QList<CatalogModel> list = {
        {"qwen3:0.6b", 523000000, QT_TRANSLATE_NOOP("ModelCatalog", "523 MB"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Very fast chat, drafts, simple extraction"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Limited reasoning")},
        {"qwen3:1.7b", 1400000000, QT_TRANSLATE_NOOP("ModelCatalog", "1.4 GB"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Fast general assistant, light coding help"), ""},
        {"llama3.2:3b", 2000000000, QT_TRANSLATE_NOOP("ModelCatalog", "2.0 GB"),
         QT_TRANSLATE_NOOP("ModelCatalog", "General chat, tool calling"), ""},
        {"phi3.5", 2200000000, QT_TRANSLATE_NOOP("ModelCatalog", "2.2 GB"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Reasoning and code in a small package"), ""},
        {"qwen3:4b", 2500000000, QT_TRANSLATE_NOOP("ModelCatalog", "2.5 GB"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Best small all-rounder, 256K context"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Best pick for 8 GB")},
        {"gemma3:4b", 3300000000, QT_TRANSLATE_NOOP("ModelCatalog", "3.3 GB"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Reads pictures: photos, screenshots, scans"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Sees images"), true},
        {"qwen2.5-coder:7b", 4500000000, QT_TRANSLATE_NOOP("ModelCatalog", "4.5 GB"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Local coding, refactoring, explanations"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Best coding pick for 16 GB")},
        {"qwen2.5:7b", 4500000000, QT_TRANSLATE_NOOP("ModelCatalog", "4.5 GB"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Strong general chat and multilingual work"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Best all-round pick for 16 GB")},
        {"llama3.1:8b", 5000000000, QT_TRANSLATE_NOOP("ModelCatalog", "5.0 GB"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Broad ecosystem, general assistant, tools"), ""},
        {"gemma2:9b", 5500000000, QT_TRANSLATE_NOOP("ModelCatalog", "5.5 GB"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Multilingual chat and general reasoning"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Leave headroom on 16 GB")},
        {"mistral-nemo", 7100000000, QT_TRANSLATE_NOOP("ModelCatalog", "7.1 GB"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Long context, 128K"),
         QT_TRANSLATE_NOOP("ModelCatalog", "16 GB only, expect slower replies")},
        {"gemma3:12b", 8100000000, QT_TRANSLATE_NOOP("ModelCatalog", "8.1 GB"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Detailed questions about pictures and charts"),
         QT_TRANSLATE_NOOP("ModelCatalog", "Sees images; 32 GB for comfort"), true},
    };
    return list;
}

Fit fit(qint64 sizeBytes, quint64 memory) {
    const double ratio =
        static_cast<double>(sizeBytes) / static_cast<double>(std::max<quint64>(memory, 1));
    if (ratio < 0.35)
        return Fit::good;
    if (ratio < 0.6)
        return Fit::tight;
    return Fit::tooBig;
}

const CatalogModel &bestPick(quint64 memory) {
    const double gib = static_cast<double>(memory) / static_cast<double>(1ull << 30);
    const QString preferred = gib < 12   ? QStringLiteral("qwen3:4b")
                              : gib < 32 ? QStringLiteral("qwen2.5:7b")
                                         : QStringLiteral("llama3.1:8b");
    const auto &all = models();
    for (const auto &m : all) {
        if (m.name == preferred) {
            if (fit(m.sizeBytes, memory) == Fit::good)
                return m;
            break;
        }
    }
    // The preferred model does not fit well, so take the largest text model that does. With 4 GiB,
    // qwen3:4b comes to 0.58 and the walk ends at qwen3:1.7b, at 0.33.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (!it->vision && fit(it->sizeBytes, memory) == Fit::good)
            return *it;
    }
    // Nothing fits well, as when memory is 0; a reference must refer to something, so the smallest
    // entry is returned.
    return all.front();
}

const CatalogModel *visionPick(quint64 memory) {
    const auto &all = models();
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (it->vision && fit(it->sizeBytes, memory) == Fit::good)
            return &*it;
    }
    // Settle for the smallest tight one: 8 GiB gives gemma3:4b at 0.38. With 4 GiB it comes to
    // 0.77, so the result is null.
    for (const CatalogModel &m : all) {
        if (m.vision && fit(m.sizeBytes, memory) == Fit::tight)
            return &m;
    }
    return nullptr;
}

// Turns " Phi3.5 " into "phi3.5:latest". Only spaces and tabs are trimmed, and a blank name
// becomes ":latest", not an empty string.
QString normalized(const QString &name) {
    qsizetype begin = 0, end = name.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(name[begin]))
        ++begin;
    while (end > begin && blank(name[end - 1]))
        --end;
    QString n = name.mid(begin, end - begin).toLower();
    if (!n.contains(QLatin1Char(':')))
        n += QStringLiteral(":latest");
    return n;
}

// Expects the source text as stored in the list; the context must match the one in
// QT_TRANSLATE_NOOP, or no translation is found.
QString shown(const QString &text) {
    if (text.isEmpty())
        return text;
    return QCoreApplication::translate("ModelCatalog", text.toUtf8().constData());
}

// The key must already be normalised: "phi3.5:latest" is found, while plain "phi3.5" gives null.
const CatalogModel *findNormalized(const QString &key) {
    // Asked once per installed model: a table, not a walk with a new string per entry.
    static const QHash<QString, const CatalogModel *> byName = [] {
        QHash<QString, const CatalogModel *> table;
        for (const auto &m : models()) {
            const QString key = normalized(m.name);
            if (!table.contains(key)) // the first of a name, as before
                table.insert(key, &m);
        }
        return table;
    }();
    return byName.value(key, nullptr);
}

const CatalogModel *find(const QString &name) {
    return findNormalized(normalized(name));
}

} // namespace ModelCatalog
