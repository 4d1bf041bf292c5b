// The peer of the terminal benchmark: a minimal terminal built on QPlainTextEdit that reads a
// pseudo-terminal slave and appends the whole lines it has at each display frame.
// Usage: PlainTextPeer <slave path> <history lines>
#include <QApplication>
#include <QFont>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 3)
        return 2;
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 1;
    termios settings{};
    ::tcgetattr(fd, &settings);
    ::cfmakeraw(&settings);
    ::cfsetspeed(&settings, B921600);
    ::tcsetattr(fd, TCSANOW, &settings);

    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.setMaximumBlockCount(std::stoi(argv[2]));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    edit.setFont(font);
    edit.resize(800, 600);
    edit.show();

    // The lines of a frame (16 ms) are appended at once, so that the peer, too, lays out and
    // paints at most once a frame.
    std::string pending;
    QTimer frame;
    frame.setSingleShot(true);
    frame.setInterval(16);
    QObject::connect(&frame, &QTimer::timeout,
                     [&]
                     {
                         const size_t end = pending.rfind('\n');
                         if (end == std::string::npos)
                             return;
                         QString text = QString::fromLatin1(pending.data(), static_cast<qsizetype>(end));
                         text.remove(QLatin1Char('\r'));
                         edit.appendPlainText(text);
                         pending.erase(0, end + 1);
                     });
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated,
                     [&]
                     {
                         char buffer[65536];
                         ssize_t n = 0;
                         while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                             pending.append(buffer, static_cast<size_t>(n));
                         if (!frame.isActive())
                             frame.start();
                     });
    const int result = application.exec();
    ::close(fd);
    return result;
}
