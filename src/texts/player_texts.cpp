/*
 * Loads the built-in plural texts into a translator that is a child of the application, found
 * again by its object name.
 */
#include "texts/player_texts.h"

#include <QCoreApplication>
#include <QTranslator>

bool PlayerTexts::install()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    const QString name = QStringLiteral("playerTexts");
    if (app->findChild<QTranslator *>(name, Qt::FindDirectChildrenOnly))
        return true;
    // Owned by the application: the texts stay installed until it goes.
    auto *texts = new QTranslator(app);
    texts->setObjectName(name);
    if (!texts->load(QStringLiteral(":/texts/orvella_es.qm")) ||
        !QCoreApplication::installTranslator(texts)) {
        // Deleted so that a later call finds no child of that name and tries again.
        delete texts;
        return false;
    }
    return true;
}
