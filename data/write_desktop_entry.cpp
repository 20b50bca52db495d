// Build tool: writes the desktop entry from its template, with the audio types the open panel
// accepts as the types a file manager may open with the player.
#include "model/audio_types.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: write_desktop_entry TEMPLATE OUTPUT\n");
        return 2;
    }
    QFile in(arguments.at(1));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "write_desktop_entry: cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    const QStringList types = AudioTypes::mimeTypeNames();
    if (types.isEmpty()) {
        std::fprintf(stderr, "write_desktop_entry: the MIME database lists no audio types\n");
        return 1;
    }
    QByteArray text = in.readAll();
    text.replace("@ORVELLA_MIME_TYPES@", (types.join(QLatin1Char(';')) + QLatin1Char(';')).toUtf8());
    QSaveFile out(arguments.at(2));
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size() || !out.commit()) {
        std::fprintf(stderr, "write_desktop_entry: cannot write %s\n", qPrintable(arguments.at(2)));
        return 1;
    }
    return 0;
}
