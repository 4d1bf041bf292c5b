// The operator's message boxes: outside text in a message is shown as it is, in the encoding its
// source has (Latin-1 for ports and telegrams, the file system's for file names).
#include "TerminalHost.h"

#include <TestSupport/FakeTerminalHost.h>

#include <QString>
#include <gtest/gtest.h>

#include <functional>

TEST(OperatorMessages, TheBoxShowsOutsideTextAsItIs)
{
    struct Row
    {
        const char* what;
        std::function<void()> show;
        QString shown;
    };
    const Row table[] = {
        {"markup in a port's reason", [] { ShowOperatorMessage("Port <b>x</b>: <img src=\"/tmp/a.png\">"); },
         QStringLiteral("Port <b>x</b>: <img src=\"/tmp/a.png\">")},
        {"a Latin-1 port name",
         [] { ShowOperatorMessage("Port COM\xe9 is already in use by another terminal"); },
         QString::fromUtf8("Port COM\xc3\xa9 is already in use by another terminal")},
        {"a file name in the file system's encoding",
         []
         { ShowOperatorFileMessage("Unable to open document: cannot read /tmp/F\xc3\xa4hre <b>x</b>.bvd"); },
         QString::fromUtf8("Unable to open document: cannot read /tmp/F\xc3\xa4hre <b>x</b>.bvd")},
        {"a message built as text", [] { ShowOperatorText(QString::fromUtf8("<i>F\xc3\xa4hre</i>.txt")); },
         QString::fromUtf8("<i>F\xc3\xa4hre</i>.txt")},
    };
    for (const Row& row : table)
    {
        SCOPED_TRACE(row.what);
        TestSupport::CMessageBoxReader boxes;
        row.show();
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text, row.shown) << boxes.Boxes()[0].text.toStdString();
        EXPECT_EQ(boxes.Boxes()[0].format, Qt::PlainText);

        // A test's recorder takes the same text, in UTF-8.
        TestSupport::CMessageRecorder recorder;
        row.show();
        EXPECT_EQ(recorder.Messages(), std::vector<std::string>{row.shown.toStdString()});
    }
}
