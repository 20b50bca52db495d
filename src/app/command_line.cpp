#include "app/command_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

CommandLine CommandLine::parse(const QList<QByteArray> &arguments, const QString &workingFolder)
{
    CommandLine result;
    const QByteArray folder = QFile::encodeName(QDir(workingFolder).absolutePath());
    for (const QByteArray &argument : arguments) {
        const QString text = QString::fromUtf8(argument);
        if (argument.isEmpty()) {
            // Names nothing (and not the working folder).
            result.arguments.append({QUrl(), text});
            continue;
        }
        const QByteArray path = argument.startsWith('/') ? argument : folder + '/' + argument;
        if (!QByteArrayView(argument).isValidUtf8()) {
            // Kept byte for byte, so the intake can say what is wrong with the name.
            result.arguments.append(
                {QUrl::fromEncoded("file://" + path.toPercentEncoding("/"), QUrl::StrictMode), text});
            continue;
        }
        // A name that exists is a path, whatever it looks like ("ab:c.mp3" is a file here, not an
        // address); otherwise it may be an address. What is neither is a path that does not exist.
        const QString absolute = QFile::decodeName(path);
        QUrl url;
        if (!QFileInfo::exists(absolute)) {
            const QUrl address(text);
            if (!address.scheme().isEmpty() && address.scheme().size() > 1)
                url = address;
        }
        if (url.isEmpty())
            url = QUrl::fromLocalFile(QDir::cleanPath(absolute));
        result.arguments.append({url, text});
    }
    return result;
}

CommandLine CommandLine::parse(const QStringList &arguments, const QString &workingFolder)
{
    QList<QByteArray> raw;
    raw.reserve(arguments.size());
    for (const QString &argument : arguments)
        raw.append(QFile::encodeName(argument));
    return parse(raw, workingFolder);
}
