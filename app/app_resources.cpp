#include "app/app_resources.h"

#include "resources/resource_data.h"
#include "resources/string_table.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

QIcon LoadIconResource(uint32_t id)
{
    QIcon icon;
    for (const IconResourceSize& entry : ICON_RESOURCE_SIZES) {
        uint32_t size = 0;
        const uint8_t* data = LoadResourceData(id, entry.type, &size);
        if (!data)
            continue;
        QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QImage image = reader.read();
        // A picture of another size than its type says is not used: the
        // platform would scale it where it expects that size.
        if (!image.isNull() && image.width() == entry.pixels && image.height() == entry.pixels)
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QString LoadStringText(uint32_t id) { return QString::fromStdString(LoadString(id)); }
