/*
 * Sorts the raw arguments into a question or a list of files, and holds the texts that answer the
 * questions.
 */
#include "app/usage.h"

namespace Usage {

Reading read(const QByteArrayList &arguments)
{
    Reading reading;
    bool optionsEnded = false;
    for (const QByteArray &argument : arguments) {
        if (!optionsEnded) {
            // Only the first `--` is dropped: `-- -- a.mp3` leaves two files, `--` and `a.mp3`.
            if (argument == "--") {
                optionsEnded = true;
                continue;
            }
            // Files gathered so far are discarded: `a.mp3 --help` gives Help with an empty list.
            if (argument == "--help" || argument == "-h")
                return {Request::Help, {}};
            if (argument == "--version")
                return {Request::Version, {}};
        }
        reading.files.append(argument);
    }
    return reading;
}

QString helpText()
{
    return QStringLiteral(
        "Uso: orvella [OPCIÓN…] [ARCHIVO…]\n"
        "Reproduce archivos de música, carpetas y listas de reproducción (M3U, M3U8, PLS).\n"
        "Si el reproductor ya está abierto, le pasa los archivos y trae su ventana al "
        "frente.\n"
        "\n"
        "  -h, --help     muestra esta ayuda y sale\n"
        "      --version  muestra la versión y sale\n"
        "      --         lo que sigue son archivos, aunque empiecen por «-»\n");
}

QString versionText()
{
    // The macro has to be a quoted string, since it is joined to its neighbours at compile time.
    return QStringLiteral("orvella " ORVELLA_VERSION "\n");
}

} // namespace Usage
