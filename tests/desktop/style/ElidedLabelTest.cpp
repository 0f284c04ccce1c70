/*
 * Checks how a label breaks and cuts its text at a fixed width of 200 pixels, and which sizes it
 * asks of a layout. Each case makes a fresh label and measures with that label's own font, so the
 * expectations don't depend on which font is installed.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QString>

#include "style/ElidedLabel.h"

using namespace veltrano;

namespace {

const QChar ellipsis(0x2026);

TEST(ElidedLabelTest, TheTextTakesItsLinesAndTheLastEndsInAnEllipsis) {
    const QString words = QStringLiteral("palavra ").repeated(60);
    // Without a space in it, this can be broken only inside the word.
    const QString word = QString(300, QLatin1Char('W'));
    const QString shortText = QStringLiteral("Bia");
    struct Case {
        const char* what;
        QString text;
        int lines;
        int expected;  // lines drawn at 200 pixels
        bool cut;
    };
    const Case cases[] = {
        {"short, one line", shortText, 1, 1, false},
        {"short, two lines allowed", shortText, 2, 1, false},
        {"words on one line", words, 1, 1, true},
        {"words on two lines", words, 2, 2, true},
        {"one word no line holds, broken anywhere", word, 3, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ElidedLabel label(nullptr, c.lines);
        label.setText(c.text);
        const QFontMetrics metrics(label.font());
        const QStringList lines = label.shownLines(200);
        // Stops here on a wrong count, since `last()` below needs at least one line.
        ASSERT_EQ(lines.size(), c.expected);
        // Trimmed, so a space left where the line breaks doesn't count towards its width.
        for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), 200) << line.toStdString();
        EXPECT_EQ(lines.last().endsWith(ellipsis), c.cut);
        if (!c.cut) {
            // Joining without a separator suffices because both uncut cases fit on one line.
            EXPECT_EQ(lines.join(QString()), c.text);
        }
        EXPECT_EQ(label.heightForWidth(200) > metrics.height(), c.expected > 1);
        // It asks for the room its whole text takes on one line, and makes do with an ellipsis: it
        // never widens what holds it.
        const int asked = label.sizeHint().width();
        EXPECT_EQ(label.shownLines(asked), QStringList{c.text}) << "at the " << asked << " pixels it asks for";
        EXPECT_LE(asked, metrics.horizontalAdvance(c.text) + 1);
        EXPECT_LE(label.minimumSizeHint().width(), metrics.horizontalAdvance(ellipsis) + 1);
        EXPECT_EQ(label.textFormat(), Qt::PlainText);
    }
}

}  // namespace
