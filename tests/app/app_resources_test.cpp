// The window's icons from the program's resources: every picture an icon
// resource holds, nothing for a missing or unreadable one, and the buttons
// and the window showing them. The program's resources are replaced by
// tables of the test.

#include "app/app_resources.h"
#include "app/varnock_dlg.h"
#include "qt_test_support.h"
#include "resources/resource_data.h"

#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QTest>

#include <vector>

namespace {

QByteArray Picture(int size, const char* format, QColor color)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

const uint8_t* Begin(const QByteArray& bytes) { return reinterpret_cast<const uint8_t*>(bytes.constData()); }
const uint8_t* End(const QByteArray& bytes) { return Begin(bytes) + bytes.size(); }

}  // namespace

class CAppResourcesTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { RegisterResourceTable({}); }
    void iconResource_data();
    void iconResource();
    void windowShowsItsIcons();
};

// Each size is a resource of its own, "ICON<size>"; the icon holds the
// sizes that are there and readable at their size.
void CAppResourcesTest::iconResource_data()
{
    QTest::addColumn<QString>("contents");  // what ICON32 and ICON64 hold
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("32 and 64 pixels") << "32 64" << QList<int>{32, 64};
    QTest::newRow("only 32 pixels") << "32 -" << QList<int>{32};
    QTest::newRow("a picture of the wrong size is left out") << "64 64" << QList<int>{64};
    QTest::newRow("not a picture") << "garbage -" << QList<int>{};
    QTest::newRow("one byte: missing") << "onebyte -" << QList<int>{};
}

void CAppResourcesTest::iconResource()
{
    QFETCH(QString, contents);
    QFETCH(QList<int>, sizes);
    QByteArray held[2];
    const QStringList parts = contents.split(QLatin1Char(' '));
    for (int i = 0; i < 2; ++i) {
        if (parts[i] == QLatin1String("32") || parts[i] == QLatin1String("64"))
            held[i] = Picture(parts[i].toInt(), "png", Qt::green);
        else if (parts[i] == QLatin1String("garbage"))
            held[i] = QByteArray("not a picture at all");
        else if (parts[i] == QLatin1String("onebyte"))
            held[i] = QByteArray("0");
    }
    std::vector<ResourceEntry> table;
    if (!held[0].isEmpty())
        table.push_back({IDI_CHECK, "ICON32", Begin(held[0]), End(held[0])});
    if (!held[1].isEmpty())
        table.push_back({IDI_CHECK, "ICON64", Begin(held[1]), End(held[1])});
    RegisterResourceTable(table);
    const QIcon icon = LoadIconResource(IDI_CHECK);
    QList<int> found;
    for (const QSize& size : icon.availableSizes())
        found.append(size.width());
    QCOMPARE(found, sizes);
    QVERIFY(LoadIconResource(IDI_UPGRADE).isNull());
}

void CAppResourcesTest::windowShowsItsIcons()
{
    const QByteArray main = Picture(32, "png", Qt::darkGray);
    const QByteArray check = Picture(32, "png", Qt::darkBlue);
    const QByteArray upgrade = Picture(32, "png", Qt::darkGreen);
    const ResourceEntry table[] = {{IDR_MAINFRAME, "ICON32", Begin(main), End(main)},
                                   {IDI_CHECK, "ICON32", Begin(check), End(check)},
                                   {IDI_UPGRADE, "ICON32", Begin(upgrade), End(upgrade)}};
    RegisterResourceTable(table);
    CVarnockDlg dlg;
    QVERIFY(!dlg.m_hIcon.isNull());
    QCOMPARE(dlg.windowIcon().pixmap(32).toImage().pixelColor(16, 16), QColor(Qt::darkGray));
    QCOMPARE(dlg.m_btnCheck.icon().pixmap(32).toImage().pixelColor(16, 16), QColor(Qt::darkBlue));
    QCOMPARE(dlg.m_btnUpgrade.icon().pixmap(32).toImage().pixelColor(16, 16), QColor(Qt::darkGreen));

    // Without icons the window still opens, with texts only.
    RegisterResourceTable({});
    CVarnockDlg plain;
    QVERIFY(plain.windowIcon().isNull());
    QVERIFY(plain.m_btnCheck.icon().isNull());
    QCOMPARE(plain.m_btnCheck.text(), QStringLiteral("&Check"));
}

KYX_QTEST_MAIN(CAppResourcesTest)
#include "app_resources_test.moc"
