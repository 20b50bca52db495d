// A stand-in for xdg-desktop-portal's settings, run as a process of its own on the session bus in
// DBUS_SESSION_BUS_ADDRESS, as the real portal runs: it owns org.freedesktop.portal.Desktop on its
// own connection, answers Read for the appearance's color-scheme, and sends SettingChanged from that
// name whenever a line with a new scheme (0 none, 1 dark, 2 light) arrives on standard input.
// Prints "ready" once it owns the name; ends with its standard input.
//
// stand_in_portal SCHEME [ANSWERS_AFTER_MS]: as the portal at login, whose backend is still starting,
// it may hold every Read it gets until ANSWERS_AFTER_MS after it owned the name, then answers them
// all, and later ones at once.

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorScheme = QStringLiteral("color-scheme");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

} // namespace

class PortalSettings final : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit PortalSettings(QObject *parent) : QDBusAbstractAdaptor(parent) {}

    uint scheme = 0;
    bool answering = true;
    QList<QDBusMessage> held;

    // As the portal answers: the value wrapped in one variant more than the signal carries.
    QDBusMessage answer(const QDBusMessage &question) const
    {
        const QList<QVariant> arguments = question.arguments();
        const bool ours =
            arguments.value(0).toString() == appearance && arguments.value(1).toString() == colorScheme;
        const QVariant value =
            ours ? QVariant::fromValue(QDBusVariant(scheme)) : QVariant::fromValue(QDBusVariant(QString()));
        return question.createReply(QVariant::fromValue(QDBusVariant(value)));
    }

public Q_SLOTS:
    QDBusVariant Read(const QString &, const QString &, const QDBusMessage &question)
    {
        QDBusMessage reply = question;
        reply.setDelayedReply(true);
        if (answering)
            QDBusConnection::sessionBus().send(answer(question));
        else
            held.append(question);
        return {};
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QObject root;
    auto *settings = new PortalSettings(&root);
    if (argc > 1)
        settings->scheme = QByteArray(argv[1]).toUInt();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.registerObject(portalPath, &root, QDBusConnection::ExportAdaptors) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "stand_in_portal: cannot own org.freedesktop.portal.Desktop\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (argc > 2) {
        settings->answering = false;
        QTimer::singleShot(QByteArray(argv[2]).toInt(), &app, [settings] {
            settings->answering = true;
            for (const QDBusMessage &question : std::exchange(settings->held, {}))
                QDBusConnection::sessionBus().send(settings->answer(question));
        });
    }

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            bool ok = false;
            const uint scheme = line.toUInt(&ok);
            if (!ok)
                continue;
            settings->scheme = scheme;
            QDBusMessage signal =
                QDBusMessage::createSignal(portalPath, QStringLiteral("org.freedesktop.portal.Settings"),
                                           QStringLiteral("SettingChanged"));
            signal << appearance << colorScheme << QVariant::fromValue(QDBusVariant(scheme));
            bus.send(signal);
            bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus.Peer"),
                                                    QStringLiteral("Ping"))); // flushed before "sent"
            std::printf("sent %u\n", scheme);
            std::fflush(stdout);
        }
    });
    return app.exec();
}

#include "stand_in_portal.moc"
