#include "model/natural_order.h"

#include <QLocale>

#include <algorithm>
#include <vector>

QCollator NaturalOrder::collator()
{
    // Qt's collator compares code points in the C locale and forgets numeric mode there; a session
    // without a locale gets the collation of the player's own language instead.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::Spanish, QLocale::Spain);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

QList<QUrl> NaturalOrder::sortedByFileName(const QList<QUrl> &urls)
{
    const QCollator order = collator();
    struct Named
    {
        QString name;
        QUrl url;
    };
    std::vector<Named> named;
    named.reserve(size_t(urls.size()));
    for (const QUrl &url : urls)
        named.push_back({url.fileName(), url});
    std::stable_sort(named.begin(), named.end(),
                     [&](const Named &a, const Named &b) { return order.compare(a.name, b.name) < 0; });
    QList<QUrl> sorted;
    sorted.reserve(urls.size());
    for (auto &entry : named)
        sorted.append(std::move(entry.url));
    return sorted;
}
