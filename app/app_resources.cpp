#include "app/app_resources.h"

#include "resources/resource_data.h"
#include "resources/string_table.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

QIcon LoadIconResource(uint32_t id)
{
    uint32_t size = 0;
    const uint8_t* data = LoadResourceData(id, ICON_RESOURCE_TYPE, &size);
    if (!data)
        return {};
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QIcon icon;
    // Every picture of the file (at most 16), so the platform picks the
    // size it shows.
    for (int i = 0; i < 16 && reader.canRead(); ++i) {
        const QImage image = reader.read();
        if (image.isNull())
            break;
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QString LoadStringText(uint32_t id) { return QString::fromStdString(LoadString(id)); }
