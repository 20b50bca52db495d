#include "command_line.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString complaint(const QString &argument)
{
    return QCoreApplication::translate("CommandLine", "orvella: se ignora «%1»: no es un archivo que se pueda leer.")
        .arg(argument);
}

} // namespace

CommandLine CommandLine::parse(const QStringList &arguments, const QString &workingFolder)
{
    CommandLine result;
    const QDir folder(workingFolder);
    for (const QString &argument : arguments) {
        // A name that exists is a path, whatever it looks like ("ab:c.mp3" is a file here, not an
        // address); otherwise it may be a file:// address.
        QString path;
        if (!argument.isEmpty() && QFileInfo::exists(folder.absoluteFilePath(argument)))
            path = folder.absoluteFilePath(argument);
        else if (const QUrl url(argument); url.isLocalFile())
            path = url.toLocalFile();
        const QFileInfo info(path);
        if (path.isEmpty() || !info.isFile() || !info.isReadable()) {
            result.complaints.append(complaint(argument));
            continue;
        }
        result.files.append(QUrl::fromLocalFile(QDir::cleanPath(info.absoluteFilePath())));
    }
    return result;
}
