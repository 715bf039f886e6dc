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

void CAppResourcesTest::iconResource_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("largest");
    QTest::newRow("a 32-pixel PNG") << Picture(32, "png", Qt::green) << true << 32;
    QTest::newRow("a 64-pixel PNG for high-DPI screens") << Picture(64, "png", Qt::green) << true << 64;
    QTest::newRow("an ICO") << Picture(32, "ico", Qt::blue) << true << 32;
    QTest::newRow("not a picture") << QByteArray("not a picture at all") << false << 0;
    QTest::newRow("one byte: missing") << QByteArray("0") << false << 0;
}

void CAppResourcesTest::iconResource()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, present);
    const ResourceEntry table[] = {{IDI_CHECK, ICON_RESOURCE_TYPE, Begin(bytes), End(bytes)}};
    RegisterResourceTable(table);
    const QIcon icon = LoadIconResource(IDI_CHECK);
    QCOMPARE(!icon.isNull(), present);
    if (present) {
        QFETCH(int, largest);
        QCOMPARE(icon.availableSizes().last(), QSize(largest, largest));
    }
    QVERIFY(LoadIconResource(IDI_UPGRADE).isNull());
}

void CAppResourcesTest::windowShowsItsIcons()
{
    const QByteArray main = Picture(32, "png", Qt::darkGray);
    const QByteArray check = Picture(32, "png", Qt::darkBlue);
    const QByteArray upgrade = Picture(32, "png", Qt::darkGreen);
    const ResourceEntry table[] = {{IDR_MAINFRAME, ICON_RESOURCE_TYPE, Begin(main), End(main)},
                                   {IDI_CHECK, ICON_RESOURCE_TYPE, Begin(check), End(check)},
                                   {IDI_UPGRADE, ICON_RESOURCE_TYPE, Begin(upgrade), End(upgrade)}};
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
