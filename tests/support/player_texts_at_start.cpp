// Built into every test program: the player's Spanish texts are installed as the application object
// is made, as the program does before its window, so each test reads the texts a user sees.
#include "texts/player_texts.h"

#include <QCoreApplication>

namespace {

void installPlayerTexts()
{
    if (!PlayerTexts::install())
        qFatal("the player's built-in Spanish texts did not load");
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installPlayerTexts)
