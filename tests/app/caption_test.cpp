// The caption: its base text from resource "STRING" 150 (UTF-16, little-
// endian, up to its NUL), the product version when the program has a version
// block, and the help hint. The program's resources are replaced by tables
// of the test.

#include "app/caption.h"
#include "app/varnock_dlg.h"
#include "qt_test_support.h"
#include "resources/resource_data.h"

#include <QApplication>
#include <QTest>

#include <vector>

namespace {

// UTF-16LE bytes of a text, with or without its terminating NUL.
QByteArray Utf16Le(const QString& text, bool nul)
{
    QByteArray bytes;
    for (const QChar c : text) {
        // Each UTF-16 unit is written low byte first, then high byte; for example 'V' (0x0056)
        // gives the bytes 0x56, 0x00. A character outside the basic plane is already two surrogate
        // QChars, so each half is written as a unit of its own.
        bytes.append(static_cast<char>(c.unicode() & 0xFF));
        bytes.append(static_cast<char>(c.unicode() >> 8));
    }
    // The terminating NUL is one whole 16-bit unit, so it takes two zero bytes.
    if (nul)
        bytes.append(2, '\0');
    return bytes;
}

}  // namespace

class CCaptionTest : public QObject {
    Q_OBJECT
private slots:
    void makeCaption_data();
    void makeCaption();
    void stringResource_data();
    void stringResource();
    void windowWithoutBaseText();
};

void CCaptionTest::makeCaption_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("caption");
    // The caption joins the base text, the version and the help hint with " - " between them.
    QTest::newRow("with a version block") << "V460 Upgrade" << true << "1.0.0.5 demo"
                                          << "V460 Upgrade - 1.0.0.5 demo - Press F1 for Help";
    QTest::newRow("without a version block") << "V460 Upgrade" << false << ""
                                             << "V460 Upgrade - Press F1 for Help";
    // A block that was read but has an empty version still gets both separators, which leaves two
    // spaces between the dashes.
    QTest::newRow("a block without ProductVersion") << "V460 Upgrade" << true << ""
                                                    << "V460 Upgrade -  - Press F1 for Help";
    // With no base text and no block, the caption starts with the separator before the hint.
    QTest::newRow("no base text") << "" << false << "" << " - Press F1 for Help";
}

void CCaptionTest::makeCaption()
{
    QFETCH(QString, base);
    QFETCH(bool, read);
    QFETCH(QString, version);
    QTEST(MakeCaption(base, read, version), "caption");
}

void CCaptionTest::stringResource_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // "V460 Upgrade" is 12 units, so 24 bytes, plus 2 bytes for the NUL gives 26.
    QTest::newRow("the caption's 26 bytes") << Utf16Le(QStringLiteral("V460 Upgrade"), true) << "V460 Upgrade";
    QTest::newRow("no NUL: up to the end") << Utf16Le(QStringLiteral("V460"), false) << "V460";
    // 'V' and '4' take 4 bytes and the lone '6' is a fifth byte; half a unit is dropped, so only
    // "V4" is read.
    QTest::newRow("an odd last byte is no unit") << Utf16Le(QStringLiteral("V4"), false) + QByteArray("6", 1) << "V4";
    QTest::newRow("up to the first NUL") << Utf16Le(QStringLiteral("AB"), true) + Utf16Le(QStringLiteral("CD"), true)
                                         << "AB";
    QTest::newRow("beyond Latin-1") << Utf16Le(QString::fromUtf8("Mise à jour \u2013 V460"), true)
                                    << QString::fromUtf8("Mise à jour \u2013 V460");
    QTest::newRow("a surrogate pair") << Utf16Le(QString::fromUtf8("\U0001F4E6 V460"), true)
                                      << QString::fromUtf8("\U0001F4E6 V460");
    // A single byte holds no whole unit, so the text reads as empty, the same as a missing
    // resource.
    QTest::newRow("one byte counts as missing") << QByteArray("V", 1) << "";
    QTest::newRow("only the NUL") << QByteArray(2, '\0') << "";
}

void CCaptionTest::stringResource()
{
    QFETCH(QByteArray, bytes);
    const auto* begin = reinterpret_cast<const uint8_t*>(bytes.constData());
    // The second entry lies under id 151 but with type "BINARY", so a STRING lookup of 151 must
    // not find it.
    const ResourceEntry table[] = {{150, "STRING", begin, begin + bytes.size()}, {151, "BINARY", begin, begin + 2}};
    RegisterResourceTable(table);
    QTEST(LoadStringResource(150), "text");
    // Another id, or the id under another type: missing.
    QCOMPARE(LoadStringResource(151), QString());
    QCOMPARE(LoadStringResource(149), QString());
    RegisterResourceTable({});
}

void CCaptionTest::windowWithoutBaseText()
{
    // An empty table has no STRING 150, so the window's base text is empty and its title begins
    // with " - ", as in the "no base text" row.
    RegisterResourceTable({});
    CVarnockDlg dlg;
    QVERIFY(dlg.windowTitle().endsWith(QStringLiteral(" - Press F1 for Help")));
    QVERIFY(dlg.windowTitle().startsWith(QStringLiteral(" - ")));
}

KYX_QTEST_MAIN(CCaptionTest)
#include "caption_test.moc"
