/*
 * Builds the window's caption from three parts: the text of a resource decoded from UTF-16, the
 * product version when the program's version block could be read, and a fixed help hint.
 * ProgramCaption reads both sources and MakeCaption joins them.
 */
#include "app/caption.h"

#include "app/app_resources.h"
#include "resources/resource_data.h"

#include "resources/module_version.h"

#include <string>

QString LoadStringResource(uint32_t id)
{
    uint32_t size = 0;
    const uint8_t* data = LoadResourceData(id, RT_CAPTION_TEXT, &size);
    if (!data)
        return {};
    QString text;
    // Explicit little-endian units; an odd last byte is no unit.
    for (uint32_t i = 0; i + 1 < size; i += 2) {
        // Low byte first: the bytes 0x41 0x00 give the unit 0x0041, 'A'.
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        // Text after the first NUL unit is ignored.
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

QString MakeCaption(const QString& base, bool bVersionRead, const QString& productVersion)
{
    QString caption = base;
    // With base "Tool" and version "1.2" the caption is "Tool - 1.2 - Press F1 for Help"; unread,
    // it is "Tool - Press F1 for Help".
    if (bVersionRead)
        caption += QStringLiteral(" - ") + productVersion;
    caption += QStringLiteral(" - Press F1 for Help");
    return caption;
}

QString ProgramCaption()
{
    CModuleVersion version;
    const bool read = version.ReadVersionInfo(nullptr);
    const QString product = read ? QString::fromStdString(version.GetStringValue("ProductVersion")) : QString();
    return MakeCaption(LoadStringResource(IDR_CAPTION_TEXT), read, product);
}
