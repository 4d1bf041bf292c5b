#include "DesktopRegistration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace DesktopRegistration
{

namespace
{

// Writes the file unless it holds the text already; true when it was written. `error` is set
// when it could not be.
bool WriteIfChanged(const QString& path, const QByteArray& text, QString& error)
{
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly) && existing.size() == text.size() && existing.readAll() == text)
        return false;
    existing.close();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
    {
        error = QStringLiteral("cannot make the folder of %1").arg(path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
    {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Runs a cache tool of the desktop on one folder, when it is installed; it is started and left
// alone, so that a slow tool never holds the start of the program.
void RefreshCache(const char* tool, const QString& folder)
{
    const QString program = QStandardPaths::findExecutable(QString::fromLatin1(tool));
    if (!program.isEmpty())
        QProcess::startDetached(program, {folder});
}

} // namespace

QString MimeTypeXml()
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                          "  <mime-type type=\"%1\">\n"
                          "    <comment>Brevanto Document</comment>\n"
                          "    <glob pattern=\"*.bvd\"/>\n"
                          "  </mime-type>\n"
                          "</mime-info>\n")
        .arg(QString::fromLatin1(kMimeType));
}

QString ExecArgument(const QString& program)
{
    // Characters that the desktop's command line reads as its own unless the argument is quoted;
    // a carriage return is quoted too, so that it stays inside the one argument.
    static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
    bool quote = program.isEmpty();
    for (const QChar c : program)
        quote = quote || reserved.contains(c);
    QString argument;
    if (!quote)
        argument = program;
    else
    {
        argument = QStringLiteral("\"");
        for (const QChar c : program)
        {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                argument += u'\\';
            argument += c;
        }
        argument += u'"';
    }
    // The key's value is a string first, whose escapes are undone before the quotes are read: a
    // backslash is written "\\", tab, newline and carriage return "\t", "\n" and "\r". A '%' is
    // written '%%' (a field code otherwise).
    QString value;
    for (const QChar c : argument)
    {
        switch (c.unicode())
        {
        case u'\\':
            value += QStringLiteral("\\\\");
            break;
        case u'\t':
            value += QStringLiteral("\\t");
            break;
        case u'\n':
            value += QStringLiteral("\\n");
            break;
        case u'\r':
            value += QStringLiteral("\\r");
            break;
        case u'%':
            value += QStringLiteral("%%");
            break;
        default:
            value += c;
        }
    }
    return value;
}

bool CanBeWritten(const QString& program)
{
    // A desktop entry's strings hold no other control character; the replacement character
    // stands for bytes of a file name that were not UTF-8, which no entry can name.
    for (const QChar c : program)
    {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0x7F || u == 0xFFFD)
            return false;
    }
    return true;
}

QString DesktopEntry(const QString& program)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Brevanto\n"
                          "Comment=Terminal for acoustic positioning and navigation equipment\n"
                          "Exec=%1 %f\n"
                          "MimeType=%2;\n"
                          "Terminal=false\n"
                          "Categories=Utility;\n")
        .arg(ExecArgument(program), QString::fromLatin1(kMimeType));
}

QString Register(const QString& program, const QString& dataFolder)
{
    const QString folder = dataFolder.isEmpty()
                               ? QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                               : dataFolder;
    if (folder.isEmpty())
        return QStringLiteral("no data folder for this user");
    // Nothing is written for a program a desktop entry cannot name: the type alone would open
    // its documents with nothing.
    if (!CanBeWritten(program))
        return QStringLiteral("the program's path holds characters that a desktop entry cannot name");
    const QDir data(folder);
    QString error;
    if (WriteIfChanged(data.filePath(QString::fromLatin1(kMimeFile)), MimeTypeXml().toUtf8(), error))
        RefreshCache("update-mime-database", data.filePath(QStringLiteral("mime")));
    if (!error.isEmpty())
        return error;
    if (WriteIfChanged(data.filePath(QString::fromLatin1(kDesktopFile)), DesktopEntry(program).toUtf8(),
                       error))
        RefreshCache("update-desktop-database", data.filePath(QStringLiteral("applications")));
    return error;
}

} // namespace DesktopRegistration
