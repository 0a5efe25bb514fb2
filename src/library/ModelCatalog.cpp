#include "library/ModelCatalog.h"

#include <algorithm>

namespace ModelCatalog {

const QList<CatalogModel> &models() {
    static const QList<CatalogModel> list = {
        {"qwen3:0.6b", 523000000, "523 MB", "Very fast chat, drafts, simple extraction",
         "Limited reasoning"},
        {"qwen3:1.7b", 1400000000, "1.4 GB", "Fast general assistant, light coding help", ""},
        {"llama3.2:3b", 2000000000, "2.0 GB", "General chat, tool calling", ""},
        {"phi3.5", 2200000000, "2.2 GB", "Reasoning and code in a small package", ""},
        {"qwen3:4b", 2500000000, "2.5 GB", "Best small all-rounder, 256K context",
         "Best pick for 8 GB"},
        {"qwen2.5-coder:7b", 4500000000, "4.5 GB", "Local coding, refactoring, explanations",
         "Best coding pick for 16 GB"},
        {"qwen2.5:7b", 4500000000, "4.5 GB", "Strong general chat and multilingual work",
         "Best all-round pick for 16 GB"},
        {"llama3.1:8b", 5000000000, "5.0 GB", "Broad ecosystem, general assistant, tools", ""},
        {"gemma2:9b", 5500000000, "5.5 GB", "Multilingual chat and general reasoning",
         "Leave headroom on 16 GB"},
        {"mistral-nemo", 7100000000, "7.1 GB", "Long context, 128K",
         "16 GB only, expect slower replies"},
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
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (fit(it->sizeBytes, memory) == Fit::good)
            return *it;
    }
    return all.front();
}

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

const CatalogModel *find(const QString &name) {
    const QString n = normalized(name);
    for (const auto &m : models()) {
        if (normalized(m.name) == n)
            return &m;
    }
    return nullptr;
}

} // namespace ModelCatalog
